#pragma once
// The process-wide pool of threads that runs queue work (internal to this
// folder). Threads are made when work arrives and no thread is idle, and end
// after a few idle seconds, so idle queues cost no threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vorne::detail {

class WorkerPool {
 public:
  // The pool lives for the life of the process (never destroyed, so threads
  // still running at exit never see it go away).
  static WorkerPool& shared();

  // Runs `job` on a pool thread. A job that must not wait for a thread (a
  // serial queue's drain, which may block for a long time) still waits when
  // the pool is at its hard limit of threads; that limit only guards the
  // process against runaway thread creation.
  void submit(std::function<void()> job);

  // The number of threads alive now (for tests and diagnostics).
  std::size_t threadCount();

  // Called from a job: the pool thread running it ends once the job returns
  // instead of taking more work (its priority could not be restored).
  static void retireCurrentThread();

 private:
  WorkerPool();
  // A thread made while lowered work ran inherits the lowered nice value: it
  // takes the pool's own first, or leaves after its first job if it cannot.
  void adoptPoolPriority() const;
  void workerLoop();

  int poolNice_ = 0;
  bool knowsPoolNice_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t wakeups_ = 0;
};

}  // namespace vorne::detail
