/*
 * Counts outstanding work under one mutex that copies of a group share. The leave() that brings
 * the count to zero wakes the threads in wait() and takes over the stored notifications, so each
 * is submitted once and the group can be filled again. async() ties the count to a block's run.
 */
#include "platform/concurrency/dispatch_group.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/concurrency/queue_internals.h"

namespace vorne {

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable empty;
  long outstanding = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->outstanding;
}

void DispatchGroup::leave() {
  decltype(state_->notifications) due;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->outstanding == 0) detail::failFatally("DispatchGroup::leave() called more often than enter()");
    if (--state_->outstanding > 0) return;
    state_->empty.notify_all();
    due.swap(state_->notifications);
  }
  // Submitted after the group's mutex is released, so no queue's lock is taken while it is held.
  for (auto& [queue, block] : due) queue->async(std::move(block));
}

bool DispatchGroup::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(state_->mutex);
  auto done = [this] { return state_->outstanding == 0; };
  if (timeout) return state_->empty.wait_for(lock, *timeout, done);
  state_->empty.wait(lock, done);
  return true;
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->outstanding > 0) {
      state_->notifications.emplace_back(std::move(queue), std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
  // Entered here and not inside the block: otherwise a wait() right after async() could find zero
  // before the block had started.
  enter();
  queue->async([group = *this, block = std::move(block)]() mutable {
    block();
    group.leave();
  });
}

}  // namespace vorne
