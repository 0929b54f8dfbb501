#pragma once
// A signal source runs a handler on a dispatch queue each time the process
// receives a given signal.
//
// Creating a source sets the signal's disposition to "ignore" (unless another
// source for the same signal is already resumed), so the signal can no longer
// end the process while the source is being set up. resume() installs a
// catching handler; from then on each delivery is forwarded to the queue.
// Deliveries that arrive while an earlier one is still waiting to run are
// coalesced into one run of the handler. Signals that arrive before resume()
// are ignored and lost.
//
// Delivery goes through a handler installed with sigaction that writes to a
// pipe read by one process-wide thread (made on first resume() and kept for the
// life of the process). Unlike a signalfd this needs no signal blocked in every
// thread, so it works whatever threads exist already, and a caught signal is
// reset to its default in programs the process executes (an ignored or blocked
// signal would be inherited by them).
//
// Do not change the signal's disposition yourself after resume(): that
// replaces the source's handler. After the last source for a signal is
// cancelled the signal is ignored again (not reset to its default).

#include <functional>
#include <memory>

#include "platform/concurrency/dispatch_queue.h"

namespace vorne {

namespace detail {
struct SignalSourceState;
}

class SignalSource {
 public:
  // `queue` may be null: the handler then runs on DispatchQueue::global().
  // Throws std::invalid_argument for a signal number that cannot be caught.
  SignalSource(int signo, std::shared_ptr<DispatchQueue> queue, std::function<void()> handler);
  ~SignalSource();  // cancels
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  // Starts delivery. Resuming twice, or after cancel(), does nothing.
  void resume();
  // Stops delivery: a handler run already submitted but not started is
  // dropped. May be called from the handler itself.
  void cancel();

  bool isCancelled() const;
  int signalNumber() const;

 private:
  std::shared_ptr<detail::SignalSourceState> state_;
};

}  // namespace vorne
