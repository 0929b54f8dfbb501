/*
 * Checks how activity criteria are read from job descriptions and how the scheduler acts on them.
 * The criteria tests build property-list values in memory or in temporary files and compare the
 * resulting tables. The scheduler tests run real activities with one-second intervals on the real
 * clock: handlers and blocks record or count what happens on other threads, and the test thread
 * waits on semaphores with a time limit or sleeps past an interval to show that nothing came.
 * Tests that set the job description variable unset it at their end, since it belongs to the whole
 * process.
 */
#include "platform/activity/background_activity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/testing.h"
#include "platform/values/plist_io.h"

namespace vorne::activity {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Value job(Dictionary activities) { return Value(Dictionary{{"Label", "com.example.job"}, {kActivitiesKey, activities}}); }

// The interval is a Value of any type so that malformed entries can be built too. Without a delay
// the key is absent, which differs from a delay of zero: entry(60) is expected to wait 60 s for
// its first run, entry(1, Value(0)) none.
Value entry(Value interval, std::optional<Value> delay = std::nullopt) {
  Dictionary d{{kIntervalKey, std::move(interval)}};
  if (delay) d[kDelayKey] = *delay;
  return Value(d);
}

// Each entry is read beside a well-formed one named "ok", so a malformed entry must be dropped
// alone, with one problem reported, and must not cost its neighbour.
TEST(ActivityCriteriaTest, ReadsEachEntryAndLeavesOutMalformedOnes) {
  struct Case {
    const char* name;
    Value entry;
    std::optional<ActivityCriteria> expected;
  };
  // Expected criteria are written interval first, then delay. The upper limit is inclusive for
  // both, kMaximumSeconds passing and one more failing; zero is accepted as a delay but not as an
  // interval.
  const std::vector<Case> cases = {
      {"interval only: first run one interval after check-in", entry(60), ActivityCriteria{60s, 60s}},
      {"interval and delay", entry(3600, Value(5)), ActivityCriteria{3600s, 5s}},
      {"zero delay", entry(1, Value(0)), ActivityCriteria{1s, 0s}},
      {"one second", entry(Value(1u)), ActivityCriteria{1s, 1s}},
      {"zero interval", entry(0), std::nullopt},
      {"negative interval", entry(-5), std::nullopt},
      {"interval as text", entry("60"), std::nullopt},
      {"interval as real", entry(1.5), std::nullopt},
      {"longest interval and delay", entry(kMaximumSeconds, Value(kMaximumSeconds)),
       ActivityCriteria{std::chrono::seconds(kMaximumSeconds), std::chrono::seconds(kMaximumSeconds)}},
      // Larger values would overflow the clock and run the activity at once, over and over.
      {"interval too long", entry(kMaximumSeconds + 1), std::nullopt},
      {"interval beyond the clock", entry(Value(std::int64_t{1} << 62)), std::nullopt},
      {"delay too long", entry(60, Value(kMaximumSeconds + 1)), std::nullopt},
      {"negative delay", entry(60, Value(-1)), std::nullopt},
      {"delay as text", entry(60, Value("1")), std::nullopt},
      {"not a dictionary", Value(60), std::nullopt},
      {"no interval", Value(Dictionary{{kDelayKey, 5}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CriteriaTable table = criteriaFromJobDescription(job({{"a", c.entry}, {"ok", entry(7)}}));
    EXPECT_EQ(table.activities.at("ok"), (ActivityCriteria{7s, 7s}));
    if (c.expected) {
      // The assertion leaves the test before at() could throw on a missing key.
      ASSERT_EQ(table.activities.count("a"), 1u);
      EXPECT_EQ(table.activities.at("a"), *c.expected);
      EXPECT_TRUE(table.problems.empty());
    } else {
      EXPECT_EQ(table.activities.count("a"), 0u);
      ASSERT_EQ(table.problems.size(), 1u);
      // Searching backwards from position 0 can match only at the very start, so the problem text
      // has to begin with the entry's key.
      EXPECT_EQ(table.problems[0].rfind("a: ", 0), 0u) << table.problems[0];
    }
  }
}

// A description without the activities key is ordinary and gives no problem. One that is not a
// dictionary, or whose activities are not one, is reported as a problem rather than thrown.
TEST(ActivityCriteriaTest, JobDescriptionsWithoutActivities) {
  EXPECT_TRUE(criteriaFromJobDescription(Value(Dictionary{{"Label", "x"}})).activities.empty());
  EXPECT_TRUE(criteriaFromJobDescription(Value(Dictionary{{"Label", "x"}})).problems.empty());
  EXPECT_EQ(criteriaFromJobDescription(Value(Array{})).problems.size(), 1u);
  EXPECT_EQ(criteriaFromJobDescription(Value(Dictionary{{kActivitiesKey, Array{}}})).problems.size(), 1u);
}

// A file under /tmp that exists with the given contents as long as the object does.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& contents) {
    char pattern[] = "/tmp/activity-test-XXXXXX";
    // The chosen name is written over the X characters, so the pattern has to be a writable array.
    // The file is created in the same step, which reserves the name.
    int fd = ::mkstemp(pattern);
    ::close(fd);
    path_ = pattern;
    // The stream is a temporary that closes at the end of the statement, so the contents can be
    // read as soon as the constructor returns.
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TemporaryFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened or parsed throws, unlike a malformed entry inside a readable one,
// which only adds a problem to the table.
TEST(ActivityCriteriaTest, ReadsAJobDescriptionFile) {
  TemporaryFile file(writeXmlPropertyList(job({{"com.example.fast", entry(1, Value(0))}})));
  CriteriaTable table = readJobDescriptionCriteria(file.path());
  EXPECT_EQ(table.activities.at("com.example.fast"), (ActivityCriteria{1s, 0s}));

  TemporaryFile garbage("this is not a property list");
  EXPECT_THROW(readJobDescriptionCriteria(garbage.path()), std::runtime_error);
  EXPECT_THROW(readJobDescriptionCriteria("/nonexistent/job.plist"), std::runtime_error);
}

// A relative path counts as no path at all. The test creates nothing at the absolute path: it is
// expected back whether or not a file is there.
TEST(ActivityCriteriaTest, TheEnvironmentNamesOnlyAbsolutePaths) {
  ::setenv(kJobDescriptionVariable, "relative/job.plist", 1);
  EXPECT_FALSE(jobDescriptionFromEnvironment());
  ::setenv(kJobDescriptionVariable, "/Library/LaunchDaemons/job.plist", 1);
  EXPECT_EQ(jobDescriptionFromEnvironment(), std::filesystem::path("/Library/LaunchDaemons/job.plist"));
  ::unsetenv(kJobDescriptionVariable);
  EXPECT_FALSE(jobDescriptionFromEnvironment());
}

// The source holds its own copy of the map and builds a new table at each call, so it does not
// depend on the argument's lifetime.
CriteriaSource fixed(std::map<std::string, ActivityCriteria> activities) {
  return [activities] { return CriteriaTable{activities, {}}; };
}

// What happened to one activity, in order, from any thread.
class Journal {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    // The time is taken while the lock is held, so the order of the events is also the order of
    // their times.
    events_.push_back({std::move(event), Clock::now()});
  }
  std::vector<std::pair<std::string, Clock::time_point>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Goes through all() and takes no lock itself, because the mutex is not recursive.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& event : all()) result.push_back(event.first);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> events_;
};

TEST(BackgroundActivityTest, ChecksInThenRunsEachIntervalAfterTheRunBefore) {
  log::testing::CapturedLog captured;
  Journal journal;
  DispatchSemaphore thirdRun(0);
  std::atomic<int> runs = 0;
  std::atomic<int> running = 0;
  {
    // The inner scope ends the scheduler before the journal is read. Everything the handler and
    // the block refer to is declared outside it and outlives it.
    BackgroundActivityScheduler activity("com.example.fast", fixed({{"com.example.fast", {1s, 0s}}}));
    activity.setPreregistered(true);
    activity.setCheckInHandler([&] { journal.add("check-in"); });
    activity.schedule([&](ActivityCompletion completion) {
      // fetch_add returns the count before the addition, which is 0 unless another run is still
      // inside the block.
      EXPECT_EQ(running.fetch_add(1), 0) << "two runs at once";
      int run = ++runs;
      journal.add("start " + std::to_string(run));
      // The first run answers late, from another thread: the next one must
      // wait for the answer, not for the start.
      if (run == 1) std::this_thread::sleep_for(300ms);
      journal.add("answer " + std::to_string(run));
      // Lowered before the answer is given, because the answer is what allows the next run to be
      // planned.
      running.fetch_sub(1);
      if (run == 1) {
        // The detached thread may outlive this run, so it takes a copy of the completion and
        // refers to nothing on the stack.
        std::thread([completion] {
          completion(ActivityResult::Deferred);
          completion(ActivityResult::Finished);  // ignored
        }).detach();
      } else {
        completion(ActivityResult::Finished);
      }
      if (run == 3) thirdRun.signal();
    });
    // With no delay, a late first answer and one-second intervals the runs start at about 0, 1.3
    // and 2.3 s; 20 s only bounds a test that hangs.
    ASSERT_TRUE(thirdRun.wait(20s));
  }
  auto events = journal.all();
  // One check-in plus a start and an answer for each of three runs makes 1 + 3 * 2 = 7 events.
  // More are allowed, as another run may slip in before the scheduler ends.
  ASSERT_GE(events.size(), 7u);
  auto names = journal.names();
  std::vector<std::string> first(names.begin(), names.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{"check-in", "start 1", "answer 1", "start 2", "answer 2", "start 3",
                                             "answer 3"}));
  // Event 2 is "answer 1" and event 3 "start 2"; the next line compares "answer 2" with "start 3"
  // likewise. Answers are journaled before the completion is called, so the measured gap can only
  // be longer than the real one, and a slow machine cannot fail the check.
  EXPECT_GE(events[3].second - events[2].second, 1s);
  EXPECT_GE(events[5].second - events[4].second, 1s);
  auto lines = captured.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Activity com.example.fast registered: interval 1s, delay 0s"),
            lines.end());
}

TEST(BackgroundActivityTest, ActivitiesThatWillNeverRun) {
  struct Case {
    const char* name;
    bool preregistered;
    CriteriaSource source;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"not preregistered", false, fixed({{"com.example.a", {1s, 0s}}}),
       "Activity com.example.a is not preregistered; it will not run"},
      {"not in the job description", true, fixed({{"com.example.other", {1s, 0s}}}),
       "Activity com.example.a has no criteria in the job description; it will not run"},
      {"unreadable job description", true, jobDescriptionCriteria("/nonexistent/job.plist"),
       "Activity com.example.a: cannot read the job description: cannot open /nonexistent/job.plist; it will not "
       "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::testing::CapturedLog captured;
    std::atomic<int> calls = 0;
    {
      BackgroundActivityScheduler activity("com.example.a", c.source);
      activity.setPreregistered(c.preregistered);
      activity.setCheckInHandler([&] { ++calls; });
      activity.schedule([&](ActivityCompletion completion) {
        ++calls;
        completion(ActivityResult::Finished);
      });
      // Longer than the one-second interval with no delay that the fixed sources give, so an
      // activity registered by mistake would have been counted by now.
      std::this_thread::sleep_for(1500ms);
    }
    // Check-ins and runs share this counter, so zero rules out both.
    EXPECT_EQ(calls.load(), 0);
    auto lines = captured.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
}

TEST(BackgroundActivityTest, InvalidationStopsLaterRunsAndReleasesTheWork) {
  DispatchSemaphore firstRun(0);
  std::atomic<int> runs = 0;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  ActivityCompletion kept;
  std::mutex keptMutex;
  // Declared after everything the block refers to, so it is destroyed first.
  BackgroundActivityScheduler activity("com.example.b", fixed({{"com.example.b", {1s, 0s}}}));
  activity.setPreregistered(true);
  // The block holds its own reference to the shared number, so the weak pointer expires only once
  // every copy of the block is gone.
  activity.schedule([&, captured](ActivityCompletion completion) {
    ++runs;
    {
      std::lock_guard lock(keptMutex);
      // The completion is kept and not called, so no second run is due before the invalidation. It
      // must not keep the work alive either: the weak pointer has to expire while this copy still
      // exists.
      kept = completion;
    }
    firstRun.signal();
  });
  // Drops the test's own reference, leaving only those held by copies of the work.
  captured.reset();
  ASSERT_TRUE(firstRun.wait(10s));
  activity.invalidate();
  // The run that signalled may still be returning with its own copy of the work.
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watch.expired());
  {
    std::lock_guard lock(keptMutex);
    kept(ActivityResult::Finished);  // after invalidation: nothing follows
  }
  // Outlasts the one-second interval, so a run planned by the late answer would show in the count.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(runs.load(), 1);
}

// No criteria source is passed, so the default one reads the variable. It has to be set before
// schedule() and stay set until the activity has checked in.
TEST(BackgroundActivityTest, ScheduledFromTheEnvironmentsJobDescription) {
  TemporaryFile file(writeXmlPropertyList(job({{"com.example.env", entry(1, Value(0))}})));
  ::setenv(kJobDescriptionVariable, file.path().c_str(), 1);
  DispatchSemaphore checkedIn(0);
  DispatchSemaphore ran(0);
  BackgroundActivityScheduler activity("com.example.env");
  activity.setPreregistered(true);
  activity.setCheckInHandler([&] { checkedIn.signal(); });
  activity.schedule([&](ActivityCompletion completion) {
    ran.signal();
    completion(ActivityResult::Finished);
  });
  EXPECT_TRUE(checkedIn.wait(10s));
  EXPECT_TRUE(ran.wait(10s));
  activity.invalidate();
  ::unsetenv(kJobDescriptionVariable);
}

}  // namespace
}  // namespace vorne::activity
