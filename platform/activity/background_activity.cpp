/*
 * Runs a piece of work repeatedly with the timing found in the job description. Scheduling reads
 * the criteria on the caller's thread, then a block on the activity's serial queue checks in and
 * starts the first timer; after that, each completion of the work starts the next one. The
 * scheduler object and the queued blocks share one state, whose mutex is released before the
 * check-in handler, the work or the criteria source is called. Invalidation cancels no timer: a
 * block finds the flag when it fires and stops there.
 */
#include "platform/activity/background_activity.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "platform/concurrency/dispatch_queue.h"
#include "platform/log/log.h"

namespace vorne::activity {

// The identifier, source and queue are set in the constructor and not changed afterwards, so they
// are read without the mutex; the other fields need it.
struct BackgroundActivityScheduler::State {
  std::string identifier;
  CriteriaSource criteriaSource;
  std::shared_ptr<DispatchQueue> queue;

  std::mutex mutex;
  bool preregistered = false;
  bool scheduled = false;
  bool invalidated = false;
  ActivityCriteria criteria;
  std::function<void()> checkIn;
  ActivityWork work;
};

namespace {

using State = BackgroundActivityScheduler::State;

const log::Log& activityLog() {
  static const log::Log handle("com.orvel.activity", "scheduler");
  return handle;
}

std::string secondsText(std::chrono::seconds seconds) { return std::to_string(seconds.count()) + "s"; }

void runNow(const std::shared_ptr<State>& state);

void runAfter(const std::shared_ptr<State>& state, std::chrono::seconds wait) {
  // The block owns the state, so a timer that outlives the scheduler still finds it, sees
  // invalidated and returns.
  state->queue->asyncAfter(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                           [state] { runNow(state); });
}

// Runs on the activity's queue.
void runNow(const std::shared_ptr<State>& state) {
  ActivityWork work;
  std::chrono::seconds interval;
  {
    // Copies are taken so the lock is free while the work runs: the work may call invalidate(),
    // which takes the same non-recursive mutex.
    std::lock_guard lock(state->mutex);
    if (state->invalidated) return;
    work = state->work;
    interval = state->criteria.interval;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Weak, because work may store its completion in its own captures, which the state owns; a
  // strong pointer would then form a cycle.
  std::weak_ptr<State> weakState = state;
  ActivityCompletion completion = [weakState, answered, interval](ActivityResult result) {
    // The first answer wins: a second one would start a second chain of timers.
    if (answered->exchange(true)) return;
    auto state = weakState.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (state->invalidated) return;
    }
    activityLog().write(log::Type::Info, "Activity " + state->identifier + " " +
                                             (result == ActivityResult::Finished ? "finished" : "deferred") +
                                             "; next run in " + secondsText(interval));
    // Finished and deferred both wait the full interval, counted from this call. Work that never
    // answers is not run again.
    runAfter(state, interval);
  };
  activityLog().write(log::Type::Info, "Activity " + state->identifier + " running");
  work(std::move(completion));
}

// Runs on the activity's queue.
void checkIn(const std::shared_ptr<State>& state) {
  std::function<void()> handler;
  std::chrono::seconds delay;
  {
    std::lock_guard lock(state->mutex);
    if (state->invalidated) return;
    handler = state->checkIn;
    delay = state->criteria.delay;
  }
  if (handler) handler();
  // Started after the handler returns, so the time the handler takes is added to the delay.
  runAfter(state, delay);
}

}  // namespace

CriteriaSource jobDescriptionCriteria() {
  // The environment is looked up when schedule() calls the source, not when the source is made.
  return [] {
    auto path = jobDescriptionFromEnvironment();
    if (!path) {
      CriteriaTable table;
      table.problems.push_back(std::string("no job description: ") + kJobDescriptionVariable +
                               " does not name an absolute path");
      return table;
    }
    return readJobDescriptionCriteria(*path);
  };
}

CriteriaSource jobDescriptionCriteria(std::filesystem::path path) {
  return [path = std::move(path)] { return readJobDescriptionCriteria(path); };
}

BackgroundActivityScheduler::BackgroundActivityScheduler(std::string identifier, CriteriaSource criteria)
    : state_(std::make_shared<State>()) {
  // Has to come before the next line, which moves identifier away.
  state_->queue = DispatchQueue::serial("activity." + identifier);
  state_->identifier = std::move(identifier);
  state_->criteriaSource = std::move(criteria);
}

BackgroundActivityScheduler::~BackgroundActivityScheduler() { invalidate(); }

const std::string& BackgroundActivityScheduler::identifier() const { return state_->identifier; }

void BackgroundActivityScheduler::setPreregistered(bool preregistered) {
  std::lock_guard lock(state_->mutex);
  state_->preregistered = preregistered;
}

bool BackgroundActivityScheduler::preregistered() const {
  std::lock_guard lock(state_->mutex);
  return state_->preregistered;
}

void BackgroundActivityScheduler::setCheckInHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->checkIn = std::move(handler);
}

void BackgroundActivityScheduler::schedule(ActivityWork work) {
  const std::string& identifier = state_->identifier;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated || state_->scheduled) {
      activityLog().write(log::Type::Error, "Activity " + identifier + " is already scheduled or invalidated");
      return;
    }
    // Set before the steps that can fail and not cleared, so a scheduler gets one attempt: a
    // second call is refused even when the first found no criteria.
    state_->scheduled = true;
    if (!state_->preregistered) {
      // Its timing could only come from the job description, which only
      // preregistered activities use.
      activityLog().write(log::Type::Error, "Activity " + identifier + " is not preregistered; it will not run");
      return;
    }
    state_->work = std::move(work);
  }
  CriteriaTable table;
  try {
    table = state_->criteriaSource();
  } catch (const std::exception& error) {
    activityLog().write(log::Type::Error, "Activity " + identifier +
                                              ": cannot read the job description: " + error.what() +
                                              "; it will not run");
    return;
  }
  for (const auto& problem : table.problems) {
    activityLog().write(log::Type::Error, "Job description: " + problem);
  }
  auto found = table.activities.find(identifier);
  if (found == table.activities.end()) {
    activityLog().write(log::Type::Error,
                        "Activity " + identifier + " has no criteria in the job description; it will not run");
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    // Checked again because invalidate() may have run while the criteria were read without the
    // lock.
    if (state_->invalidated) return;
    state_->criteria = found->second;
  }
  activityLog().write(log::Type::Info, "Activity " + identifier + " registered: interval " +
                                           secondsText(found->second.interval) + ", delay " +
                                           secondsText(found->second.delay));
  state_->queue->async([state = state_] { checkIn(state); });
}

void BackgroundActivityScheduler::invalidate() {
  // Declared outside the locked block so they are destroyed after it; a captured object whose
  // destructor calls into this scheduler would otherwise lock the mutex twice.
  std::function<void()> checkInHandler;
  ActivityWork work;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->invalidated) return;
    state_->invalidated = true;
    // Released outside the lock: their captures may be anything.
    checkInHandler = std::move(state_->checkIn);
    work = std::move(state_->work);
  }
}

}  // namespace vorne::activity
