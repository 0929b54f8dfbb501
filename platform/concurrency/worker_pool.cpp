#include "platform/concurrency/worker_pool.h"

#include <chrono>
#include <thread>

#include "platform/concurrency/thread_priority.h"

namespace vorne::detail {
namespace {

// Long enough that a burst of work reuses threads, short enough that a quiet
// process soon holds only the threads it really uses.
constexpr auto kIdleTimeout = std::chrono::seconds(3);

// Far above what the system needs; reaching it means something creates work
// without bound, and queueing is then kinder than exhausting the process.
constexpr std::size_t kMaxThreads = 512;

thread_local bool retiring = false;

}  // namespace

// The pool is made by the first submission, which comes from a thread outside
// the pool (no pool thread exists yet), so that thread's priority is the
// process's own.
WorkerPool::WorkerPool() { knowsPoolNice_ = readThreadNice(poolNice_); }

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ > 0) {
    // Reserve one idle thread for this job so that the next submission does
    // not count on the same thread.
    --idle_;
    ++wakeups_;
    wake_.notify_one();
    return;
  }
  if (threads_ < kMaxThreads) {
    ++threads_;
    std::thread([this] {
      adoptPoolPriority();
      workerLoop();
    }).detach();
  }
}

void WorkerPool::retireCurrentThread() { retiring = true; }

void WorkerPool::adoptPoolPriority() const {
  int nice = 0;
  if (!knowsPoolNice_ || !readThreadNice(nice) || nice == poolNice_) return;
  if (!writeThreadNice(poolNice_)) retiring = true;
}

std::size_t WorkerPool::threadCount() {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // destroy what the job captured outside the lock
      lock.lock();
      if (retiring) {
        --threads_;
        return;
      }
      continue;
    }
    ++idle_;
    if (wake_.wait_for(lock, kIdleTimeout, [this] { return wakeups_ > 0; })) {
      --wakeups_;  // submit() already took this thread off the idle count
      continue;
    }
    --idle_;
    --threads_;
    return;
  }
}

}  // namespace vorne::detail
