#pragma once
// Dispatch queues: the one way work is handed between threads in this system.
//
// A serial queue runs its blocks one at a time in submission order; a concurrent
// queue runs up to a fixed number of blocks at once. Neither owns a thread:
// blocks run on a process-wide pool whose threads are created when work
// arrives and end after a few idle seconds, so a process may keep many idle
// queues without keeping threads for them. The main queue is the exception: it
// is drained only by the main run loop (platform/concurrency/run_loop.h).
//
// An exception escaping a block ends the process (std::terminate), wherever the
// block runs, including blocks run through sync(): a queue cannot tell the
// submitter, and silently dropping the failure would hide it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vorne {

// How urgent a concurrent queue's work is. Work the user does not wait for
// (a cache filled ahead of need, a survey of running programs) runs below the
// process's own priority so it yields the processor and the disk to everything
// else on the machine.
enum class QualityOfService {
  Default,     // the process's own priority
  Utility,     // long-running work whose result is awaited, but not urgently
  Background,  // work nobody waits for; yields even to utility work
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Block = std::function<void()>;

  // A new serial queue; the label names it in diagnostics.
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  // A new concurrent queue that runs at most max(4, number of cores) blocks at
  // once. Blocks submitted with async() run at the given quality of service;
  // sync() runs the block on the caller's thread at the caller's priority.
  static std::shared_ptr<DispatchQueue> concurrent(std::string label,
                                                   QualityOfService quality = QualityOfService::Default);
  // The process's main queue (serial), drained by the main run loop.
  static std::shared_ptr<DispatchQueue> main();
  // The process-wide shared concurrent queue.
  static std::shared_ptr<DispatchQueue> global();

  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  virtual ~DispatchQueue() = default;

  // Submits the block and returns at once. The queue stays alive until the
  // block has run.
  virtual void async(Block block) = 0;

  // Runs the block on this queue and returns when it has run. The block runs on
  // the calling thread once the queue lets it (after every block submitted
  // earlier to a serial queue), so a serial queue's block may call sync() on a
  // different queue without needing another thread. Calling sync() on a serial
  // queue from a block that this queue is running (directly or through nested
  // sync calls) can never complete: it aborts the process with a message naming
  // the queue.
  virtual void sync(Block block) = 0;

  // Submits the block once the delay (measured on the monotonic clock) has passed.
  void asyncAfter(std::chrono::milliseconds delay, Block block);

  const std::string& label() const { return label_; }
  virtual bool isSerial() const = 0;

  // True while the calling thread runs a block of `queue`, including a block
  // that a block of `queue` started through sync() on another queue.
  static bool isCurrent(const DispatchQueue& queue);

 protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};

}  // namespace vorne
