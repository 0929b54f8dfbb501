#pragma once
// The queue kinds behind DispatchQueue (internal to this folder).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/concurrency/dispatch_queue.h"

namespace vorne::detail {

// Runs `block` as a block of `queue` on the calling thread. noexcept on
// purpose: an exception escaping a block ends the process.
void runBlock(const DispatchQueue& queue, const DispatchQueue::Block& block) noexcept;

// Writes the message and aborts: for misuse that would otherwise hang.
[[noreturn]] void failFatally(const std::string& message);

// Blocks run one at a time in submission order. The thread that runs them is
// a pool thread for an ordinary serial queue and the run loop's thread for the
// main queue. A sync() caller does not get a thread: it waits for its turn and
// runs its block itself while it holds the queue.
class SerialQueue final : public DispatchQueue {
 public:
  enum class Drainer { Pool, RunLoop };
  SerialQueue(std::string label, Drainer drainer);

  void async(Block block) override;
  void sync(Block block) override;
  bool isSerial() const override { return true; }

  // Main queue only: drains until requestStop() or the deadline; true when stopped.
  bool runLoop(std::optional<std::chrono::steady_clock::time_point> deadline);
  void requestStop();

 private:
  struct SyncWaiter {
    bool granted = false;
    std::condition_variable turn;
  };
  struct Item {
    Block block;
    SyncWaiter* waiter = nullptr;  // set for a sync() caller's place in line
  };

  // Called with the lock held after items were added.
  void wakeDrainer(std::unique_lock<std::mutex>& lock);
  void drainOnPool();
  void releaseAfterSync();

  const Drainer drainer_;
  std::mutex mutex_;
  std::condition_variable loopWake_;  // run loop only
  std::deque<Item> items_;
  // True while one thread runs (or is about to run) this queue's blocks, or a
  // sync() caller holds the queue.
  bool owned_ = false;
  bool loopRunning_ = false;
  bool stopRequested_ = false;
};

// Runs up to `width` blocks at once on pool threads; sync() runs the block on
// the calling thread at once.
class ConcurrentQueue final : public DispatchQueue {
 public:
  ConcurrentQueue(std::string label, std::size_t width, QualityOfService quality);

  void async(Block block) override;
  void sync(Block block) override;
  bool isSerial() const override { return false; }

 private:
  void runFrom(Block first);

  const std::size_t width_;
  const QualityOfService quality_;
  std::mutex mutex_;
  std::deque<Block> waiting_;
  std::size_t running_ = 0;
};

// The main queue with its concrete type, for the run loop.
SerialQueue& mainSerialQueue();

// Submits `block` to `queue` at `deadline`, from one timer thread that exists
// only while delayed blocks are pending.
void scheduleAfter(std::chrono::steady_clock::time_point deadline, std::shared_ptr<DispatchQueue> queue,
                   DispatchQueue::Block block);

}  // namespace vorne::detail
