/*
 * Turns POSIX signals into handler runs on dispatch queues. The signal handler only sets a flag
 * for the signal number and writes a byte to a pipe. A detached reader thread wakes on that pipe,
 * collects the flags and submits a block to the queue of each resumed source for the signal. A
 * registry guarded by one mutex holds the resumed sources and switches a signal between caught and
 * ignored as its first source is added and its last removed. A source's state is shared with the
 * registry and with submitted blocks, so it can outlive the SignalSource.
 */
#include "platform/concurrency/signal_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/queue_internals.h"

namespace vorne {
namespace detail {

struct SignalSourceState {
  int signo = 0;
  std::shared_ptr<DispatchQueue> queue;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
  // Never cleared once set, so a source is registered at most once.
  std::atomic<bool> resumed{false};
  // Set while a run of the handler is submitted but not started: further
  // deliveries until then are coalesced into it.
  std::atomic<bool> runPending{false};
};

namespace {

// Written by the signal handler, so only lock-free atomics and the pipe.
std::array<std::atomic<bool>, NSIG> signalArrived{};
std::atomic<int> wakeWriteEnd{-1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void onSignal(int signo) {
  // write() may change errno, and the interrupted code may be about to read it.
  const int savedErrno = errno;
  if (signo > 0 && signo < NSIG) signalArrived[static_cast<std::size_t>(signo)].store(true);
  const char byte = 0;
  // A full pipe already holds a wake-up; the flag above carries which signal.
  [[maybe_unused]] auto written = ::write(wakeWriteEnd.load(), &byte, 1);
  errno = savedErrno;
}

void setDisposition(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets interrupted system calls that support it resume instead of failing with EINTR.
  action.sa_flags = handler == SIG_IGN ? 0 : SA_RESTART;
  if (::sigaction(signo, &action, nullptr) != 0) {
    failFatally("cannot set the disposition of signal " + std::to_string(signo));
  }
}

class SignalRegistry {
 public:
  static SignalRegistry& shared() {
    static auto* registry = new SignalRegistry();  // outlives the detached reader thread
    return *registry;
  }

  // Makes the signal harmless while its source is set up, unless a resumed
  // source already catches it.
  void ignoreUntilResumed(int signo) {
    std::lock_guard lock(mutex_);
    if (resumed_[signo].empty()) setDisposition(signo, SIG_IGN);
  }

  void add(const std::shared_ptr<SignalSourceState>& source) {
    // The pipe must exist before onSignal is installed, or the first signal would have no write
    // end to wake the reader through.
    std::call_once(readerStarted_, [this] { startReader(); });
    std::lock_guard lock(mutex_);
    if (source->cancelled.load()) return;  // cancelled while resume() was on its way here
    auto& sources = resumed_[source->signo];
    sources.push_back(source);
    if (sources.size() == 1) setDisposition(source->signo, onSignal);
  }

  void remove(const SignalSourceState* source) {
    std::lock_guard lock(mutex_);
    auto found = resumed_.find(source->signo);
    if (found == resumed_.end()) return;
    auto& sources = found->second;
    std::erase_if(sources, [source](const auto& candidate) { return candidate.get() == source; });
    if (sources.empty()) {
      resumed_.erase(found);
      setDisposition(source->signo, SIG_IGN);
    }
  }

 private:
  void startReader() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) failFatally("cannot create the signal pipe");
    // Only the write end is non-blocking: the handler must never block, the
    // reader thread should.
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    wakeWriteEnd.store(ends[1]);
    std::thread([this, readEnd = ends[0]] { readLoop(readEnd); }).detach();
  }

  void readLoop(int readEnd) {
    char buffer[64];
    for (;;) {
      const auto count = ::read(readEnd, buffer, sizeof buffer);
      if (count < 0 && errno != EINTR) failFatally("reading the signal pipe failed");
      for (int signo = 1; signo < NSIG; ++signo) {
        // The flag is cleared before delivery, so a signal that arrives meanwhile sets it again
        // and its byte wakes the next read. Bytes don't map to signals: a wake-up that finds no
        // flag set delivers nothing.
        if (signalArrived[static_cast<std::size_t>(signo)].exchange(false)) deliver(signo);
      }
    }
  }

  void deliver(int signo) {
    std::vector<std::shared_ptr<SignalSourceState>> targets;
    {
      std::lock_guard lock(mutex_);
      auto found = resumed_.find(signo);
      // Copied so that queues are called without the registry lock; the copies also keep the
      // states alive if a source is removed meanwhile.
      if (found != resumed_.end()) targets = found->second;
    }
    for (auto& source : targets) {
      if (source->cancelled.load() || source->runPending.exchange(true)) continue;
      source->queue->async([source] {
        // Cleared before the handler runs, so a signal during the run is not lost. If two more are
        // delivered while the handler is running, the first submits one new run and the second
        // joins it.
        source->runPending.store(false);
        if (!source->cancelled.load()) source->handler();
      });
    }
  }

  std::once_flag readerStarted_;
  std::mutex mutex_;
  std::map<int, std::vector<std::shared_ptr<SignalSourceState>>> resumed_;
};

}  // namespace
}  // namespace detail

SignalSource::SignalSource(int signo, std::shared_ptr<DispatchQueue> queue, std::function<void()> handler)
    : state_(std::make_shared<detail::SignalSourceState>()) {
  // The upper bound also keeps the number a valid index into the flag array, which has NSIG
  // entries.
  if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP) {
    throw std::invalid_argument("signal " + std::to_string(signo) + " cannot be caught");
  }
  state_->signo = signo;
  state_->queue = queue ? std::move(queue) : DispatchQueue::global();
  state_->handler = std::move(handler);
  detail::SignalRegistry::shared().ignoreUntilResumed(signo);
}

SignalSource::~SignalSource() {
  cancel();
}

void SignalSource::resume() {
  if (state_->cancelled.load() || state_->resumed.exchange(true)) return;
  detail::SignalRegistry::shared().add(state_);
}

void SignalSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  // resume() sets `resumed` before add() checks `cancelled` under the lock. When the two calls
  // race, either add() sees the cancellation or remove() runs after the source was added and takes
  // it out.
  if (state_->resumed.load()) detail::SignalRegistry::shared().remove(state_.get());
}

bool SignalSource::isCancelled() const {
  return state_->cancelled.load();
}

int SignalSource::signalNumber() const {
  return state_->signo;
}

}  // namespace vorne
