// asyncAfter: one timer thread holds the pending delayed blocks in deadline
// order and submits each to its queue when due. The thread exists only while
// blocks are pending (plus a short idle grace), like the pool's threads.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/concurrency/queue_internals.h"

namespace vorne::detail {
namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(3);

class DelayedDispatch {
 public:
  using Clock = std::chrono::steady_clock;

  static DelayedDispatch& shared() {
    static auto* instance = new DelayedDispatch();  // outlives the detached thread
    return *instance;
  }

  void schedule(Clock::time_point deadline, std::shared_ptr<DispatchQueue> queue, DispatchQueue::Block block) {
    std::lock_guard lock(mutex_);
    pending_.emplace(deadline, Entry{std::move(queue), std::move(block)});
    if (threadRunning_) {
      wake_.notify_one();
    } else {
      threadRunning_ = true;
      std::thread([this] { timerLoop(); }).detach();
    }
  }

 private:
  struct Entry {
    std::shared_ptr<DispatchQueue> queue;
    DispatchQueue::Block block;
  };

  void timerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        if (!wake_.wait_for(lock, kIdleTimeout, [this] { return !pending_.empty(); })) {
          threadRunning_ = false;
          return;
        }
      }
      auto first = pending_.begin();
      if (Clock::now() < first->first) {
        // Woken early by a new entry (maybe due sooner) or by the deadline.
        wake_.wait_until(lock, first->first);
        continue;
      }
      Entry entry = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      entry.queue->async(std::move(entry.block));
      entry.queue.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // Equal deadlines keep their submission order.
  std::multimap<Clock::time_point, Entry> pending_;
  bool threadRunning_ = false;
};

}  // namespace

void scheduleAfter(std::chrono::steady_clock::time_point deadline, std::shared_ptr<DispatchQueue> queue,
                   DispatchQueue::Block block) {
  DelayedDispatch::shared().schedule(deadline, std::move(queue), std::move(block));
}

}  // namespace vorne::detail
