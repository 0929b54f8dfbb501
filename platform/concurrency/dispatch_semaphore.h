#pragma once
// A counting semaphore, used above all to wait for an answer that arrives on
// another thread, with a time limit.
//
// A DispatchSemaphore is a handle: copies refer to the same semaphore. A reply
// handler that may run after its waiter has given up (timed out) must capture
// the semaphore by value, so that its late signal() still finds it alive.

#include <chrono>
#include <memory>
#include <optional>

namespace vorne {

class DispatchSemaphore {
 public:
  // `initial` is the number of wait() calls that succeed without a signal();
  // a negative value is a programming error (std::invalid_argument).
  explicit DispatchSemaphore(long initial);

  // Adds one to the count and wakes one waiter, if any.
  void signal();

  // Takes one from the count, waiting until it is positive. With a timeout,
  // returns false when it passed before that (the count is then unchanged); a
  // zero timeout only tries.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorne
