#pragma once
// Runs a stretch of queue work below the thread's priority (internal to this
// folder). The scheduler weighs each thread by its own nice value, so only the
// pool thread that runs the work yields; the rest of the process keeps its
// priority.

#include "platform/concurrency/dispatch_queue.h"

namespace vorne::detail {

class LoweredPriority {
 public:
  explicit LoweredPriority(QualityOfService quality);
  // Puts the thread's nice value back. A process without the privilege to
  // raise its priority again cannot: the thread then leaves the pool after its
  // job, so no later work runs on it at the lowered priority.
  ~LoweredPriority();

  LoweredPriority(const LoweredPriority&) = delete;
  LoweredPriority& operator=(const LoweredPriority&) = delete;

 private:
  bool lowered_ = false;
  int before_ = 0;
};

// How many steps of nice the quality adds to a thread's own (0 for Default).
int niceIncrement(QualityOfService quality);

// The calling thread's own nice value; on Linux each thread has one, and a new
// thread starts with its creator's.
bool readThreadNice(int& nice);
bool writeThreadNice(int nice);

}  // namespace vorne::detail
