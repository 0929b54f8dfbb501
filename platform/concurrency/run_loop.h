#pragma once
// The main run loop: the thread that calls run() drains the main queue
// (DispatchQueue::main()) until it is told to stop. The service and the
// scheduler end their main() in it.

#include <chrono>

namespace vorne {

class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // The one run loop of the process, the one that drains the main queue.
  static RunLoop& main();

  // Runs main-queue blocks one at a time until stop(). Only one thread may
  // run the loop at a time.
  void run();

  // Like run(), but also returns once `deadline` has passed; true when it
  // returned because of stop().
  bool runUntil(Clock::time_point deadline);

  // Makes the run()/runUntil() in progress return after the block it is
  // running, or, when none is in progress, the next one return at once. Safe
  // from any thread, including from a main-queue block.
  void stop();

 private:
  RunLoop() = default;
};

// Runs the main run loop for ever: the last call of a program whose work is
// all done on queues. stop() has no effect on it.
[[noreturn]] void dispatchMain();

}  // namespace vorne
