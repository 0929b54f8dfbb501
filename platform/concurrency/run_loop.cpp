/*
 * Forwards the run loop's calls to the main serial queue, which holds the loop's state; RunLoop
 * has no data of its own.
 */
#include "platform/concurrency/run_loop.h"

#include "platform/concurrency/queue_internals.h"

namespace vorne {

RunLoop& RunLoop::main() {
  static RunLoop loop;
  return loop;
}

void RunLoop::run() {
  detail::mainSerialQueue().runLoop(std::nullopt);
}

bool RunLoop::runUntil(Clock::time_point deadline) {
  return detail::mainSerialQueue().runLoop(deadline);
}

void RunLoop::stop() {
  detail::mainSerialQueue().requestStop();
}

void dispatchMain() {
  // run() returns after a stop(), so it is entered again at once.
  for (;;) RunLoop::main().run();
}

}  // namespace vorne
