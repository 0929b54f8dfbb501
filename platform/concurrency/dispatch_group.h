#pragma once
// A dispatch group counts outstanding pieces of work so that one can wait for
// all of them, or have a block submitted when they are all done.
//
// A DispatchGroup is a handle: copies refer to the same group, so a block that
// may outlive the scope that made the group captures it by value.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/concurrency/dispatch_queue.h"

namespace vorne {

class DispatchGroup {
 public:
  DispatchGroup();

  // Marks one more piece of work as outstanding.
  void enter();
  // Marks one piece of work as done. More leave() than enter() calls is a
  // programming error and aborts the process.
  void leave();

  // Waits until no work is outstanding; false when the timeout passed first.
  // Without a timeout it waits as long as it takes.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Submits `block` to `queue` once no work is outstanding: at once when the
  // group is already empty, otherwise when the last leave() happens.
  void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);

  // enter(), then submits `block` to `queue` and leaves when it has run.
  void async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorne
