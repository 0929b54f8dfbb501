/*
 * Runs the blocks of serial and concurrent queues on threads the queues do not own. A serial queue
 * keeps blocks and sync() callers in one line, and whoever holds owned_ (a pool job, a sync()
 * caller or the run loop) may run the next. A concurrent queue counts its pool jobs, and each job
 * goes on taking waiting blocks until none are left. runBlock() records the running queue per
 * thread, which lets a serial sync() detect that it would wait for itself.
 */
#include "platform/concurrency/dispatch_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/concurrency/queue_internals.h"
#include "platform/concurrency/thread_priority.h"
#include "platform/concurrency/worker_pool.h"

namespace vorne {
namespace detail {
namespace {

// The queues whose blocks the calling thread is running, innermost last (more
// than one when blocks call sync() on other queues).
thread_local std::vector<const DispatchQueue*> currentQueues;

class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const DispatchQueue& queue) { currentQueues.push_back(&queue); }
  ~CurrentQueueScope() { currentQueues.pop_back(); }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

// hardware_concurrency() may return 0 when the number is unknown; the width is then 4, as it is
// for 2 cores, while 16 cores give 16.
std::size_t concurrentWidth() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace

void runBlock(const DispatchQueue& queue, const DispatchQueue::Block& block) noexcept {
  CurrentQueueScope scope(queue);
  block();
}

void failFatally(const std::string& message) {
  std::fprintf(stderr, "vorne concurrency: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

SerialQueue::SerialQueue(std::string label, Drainer drainer) : DispatchQueue(std::move(label)), drainer_(drainer) {}

void SerialQueue::async(Block block) {
  std::unique_lock lock(mutex_);
  items_.push_back(Item{std::move(block), nullptr});
  wakeDrainer(lock);
}

// Enters and returns with the lock held, but releases it while submitting to the pool, so the
// queue's state may have changed afterwards. owned_ is set before that gap so that a second caller
// does not submit a second job.
void SerialQueue::wakeDrainer(std::unique_lock<std::mutex>& lock) {
  if (drainer_ == Drainer::RunLoop) {
    // The run loop takes the queue itself when it gets to it.
    loopWake_.notify_all();
    return;
  }
  if (owned_) return;  // the thread that holds the queue will get to it
  owned_ = true;
  lock.unlock();
  // The job keeps the queue alive until its blocks have run.
  WorkerPool::shared().submit([self = std::static_pointer_cast<SerialQueue>(shared_from_this())] {
    self->drainOnPool();
  });
  lock.lock();
}

// With block A, a sync() caller S and block B in line, this job runs A, grants S and ends with
// owned_ still set. releaseAfterSync() on S's thread then finds B and submits a new job.
void SerialQueue::drainOnPool() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (items_.empty()) {
      owned_ = false;
      return;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.waiter != nullptr) {
      // Hand the queue to the sync() caller; it gives it back when done.
      item.waiter->granted = true;
      // Notified under the mutex because the waiter lives on the sync() caller's stack and may
      // vanish as soon as that thread gets the lock.
      item.waiter->turn.notify_one();
      return;
    }
    lock.unlock();
    runBlock(*this, item.block);
    // Destroys the captures while unlocked: a destructor that submits to this queue would
    // otherwise block on the mutex this thread holds.
    item.block = nullptr;
    lock.lock();
  }
}

void SerialQueue::sync(Block block) {
  if (isCurrent(*this)) {
    failFatally("sync() called on serial queue \"" + label() +
                "\" from a block running on that queue; it would wait for itself for ever");
  }
  std::unique_lock lock(mutex_);
  // Both tests are needed: on the run loop's queue, items can wait while nobody owns it, and
  // skipping ahead of them would break the order.
  if (!owned_ && items_.empty()) {
    owned_ = true;
  } else {
    SyncWaiter waiter;
    items_.push_back(Item{nullptr, &waiter});
    wakeDrainer(lock);
    // The grant can come while wakeDrainer() has the lock released, before this wait begins; the
    // flag keeps it from being lost.
    waiter.turn.wait(lock, [&] { return waiter.granted; });
  }
  lock.unlock();
  runBlock(*this, block);
  block = nullptr;
  releaseAfterSync();
}

void SerialQueue::releaseAfterSync() {
  std::unique_lock lock(mutex_);
  owned_ = false;
  if (!items_.empty()) wakeDrainer(lock);
  if (drainer_ == Drainer::RunLoop) loopWake_.notify_all();
}

bool SerialQueue::runLoop(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (loopRunning_) failFatally("the main run loop was started while it was already running");
  loopRunning_ = true;
  for (;;) {
    auto ready = [this] { return stopRequested_ || (!owned_ && !items_.empty()); };
    if (deadline) {
      // Fails only if nothing is ready at the deadline; blocks already in line still run after it
      // has passed.
      if (!loopWake_.wait_until(lock, *deadline, ready)) {
        loopRunning_ = false;
        return false;
      }
    } else {
      loopWake_.wait(lock, ready);
    }
    // A stop goes ahead of queued blocks, which stay for a later run. One requested while no loop
    // is running ends the next run at once.
    if (stopRequested_) {
      stopRequested_ = false;
      loopRunning_ = false;
      return true;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    owned_ = true;
    if (item.waiter != nullptr) {
      item.waiter->granted = true;
      item.waiter->turn.notify_one();
      continue;  // the waiter clears owned_ and wakes the loop when done
    }
    lock.unlock();
    runBlock(*this, item.block);
    item.block = nullptr;
    lock.lock();
    owned_ = false;
  }
}

void SerialQueue::requestStop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  loopWake_.notify_all();
}

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t width, QualityOfService quality)
    : DispatchQueue(std::move(label)), width_(width), quality_(quality) {}

void ConcurrentQueue::async(Block block) {
  std::unique_lock lock(mutex_);
  if (running_ >= width_) {
    waiting_.push_back(std::move(block));
    return;
  }
  // The slot is taken before unlocking, so simultaneous callers cannot exceed the width. With
  // width 4 and four jobs counted, a fifth block goes to waiting_.
  ++running_;
  lock.unlock();
  WorkerPool::shared().submit(
      [self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this()), first = std::move(block)]() mutable {
        self->runFrom(std::move(first));
      });
}

void ConcurrentQueue::runFrom(Block first) {
  const LoweredPriority priority(quality_);
  Block block = std::move(first);
  for (;;) {
    runBlock(*this, block);
    block = nullptr;
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the decrement, so async() either sees the slot still taken
    // and its block is picked up here, or sees it free and starts a new job.
    if (waiting_.empty()) {
      --running_;
      return;
    }
    block = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

// Neither waits for a slot nor counts as one, so these blocks run in addition to the width.
void ConcurrentQueue::sync(Block block) {
  runBlock(*this, block);
}

SerialQueue& mainSerialQueue() {
  static auto* queue = new std::shared_ptr<SerialQueue>(
      std::make_shared<SerialQueue>("main", SerialQueue::Drainer::RunLoop));
  return **queue;
}

}  // namespace detail

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_shared<detail::SerialQueue>(std::move(label), detail::SerialQueue::Drainer::Pool);
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, QualityOfService quality) {
  return std::make_shared<detail::ConcurrentQueue>(std::move(label), detail::concurrentWidth(), quality);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  return detail::mainSerialQueue().shared_from_this();
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  // Never destroyed: detached pool threads may still use it at exit.
  static auto* queue = new std::shared_ptr<DispatchQueue>(
      std::make_shared<detail::ConcurrentQueue>("global", detail::concurrentWidth(), QualityOfService::Default));
  return *queue;
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Block block) {
  detail::scheduleAfter(std::chrono::steady_clock::now() + delay, shared_from_this(), std::move(block));
}

bool DispatchQueue::isCurrent(const DispatchQueue& queue) {
  // The whole stack is searched, not just its top: if a block of A calls sync() on B, A still
  // counts as current inside B's block.
  return std::find(detail::currentQueues.begin(), detail::currentQueues.end(), &queue) !=
         detail::currentQueues.end();
}

}  // namespace vorne
