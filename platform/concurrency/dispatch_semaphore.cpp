#include "platform/concurrency/dispatch_semaphore.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace vorne {

struct DispatchSemaphore::State {
  std::mutex mutex;
  std::condition_variable available;
  long count = 0;
};

DispatchSemaphore::DispatchSemaphore(long initial) : state_(std::make_shared<State>()) {
  if (initial < 0) throw std::invalid_argument("a semaphore cannot start with a negative count");
  state_->count = initial;
}

void DispatchSemaphore::signal() {
  // This handle's reference keeps the state alive past the unlock; notifying
  // after it spares the woken waiter a second wait for the mutex.
  {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
  }
  state_->available.notify_one();
}

bool DispatchSemaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(state_->mutex);
  auto positive = [this] { return state_->count > 0; };
  if (timeout) {
    // Measured on the monotonic clock so that a change of the wall clock
    // neither shortens nor stretches the wait.
    if (!state_->available.wait_for(lock, *timeout, positive)) return false;
  } else {
    state_->available.wait(lock, positive);
  }
  --state_->count;
  return true;
}

}  // namespace vorne
