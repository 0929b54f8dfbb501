/*
 * Sends real signals to the test process with kill() and checks where, and whether, the source's
 * handler runs. Handlers run on pool threads, so tests that expect a run wait on a semaphore
 * before reading the results.
 */
#include "platform/concurrency/signal_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "platform/concurrency/dispatch_semaphore.h"

namespace vorne {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

TEST(SignalSource, SigtermRunsTheHandlerOnItsQueue) {
  auto queue = DispatchQueue::serial("test.signals");
  DispatchSemaphore handled(0);
  std::atomic<bool> onQueue{false};
  SignalSource source(SIGTERM, queue, [=, &onQueue]() mutable {
    onQueue = DispatchQueue::isCurrent(*queue);
    handled.signal();
  });
  source.resume();

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(handled.wait(kGenerous));
  EXPECT_TRUE(onQueue);

  // Every later delivery runs the handler again (possibly coalesced, never lost).
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  // Needs a second run: the first wait took the only count, and the first run had already cleared
  // its pending mark before signalling, so this signal cannot merge into it.
  EXPECT_TRUE(handled.wait(kGenerous));
}

TEST(SignalSource, SignalIsIgnoredBeforeResumeAndAfterCancel) {
  std::atomic<int> runs{0};
  {
    SignalSource source(SIGTERM, DispatchQueue::serial("test.signals"), [&] { ++runs; });
    // Until resumed the process must survive the signal (and miss it).
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    source.resume();
    source.cancel();
    EXPECT_TRUE(source.isCancelled());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  }
  // A null new action only reads the current disposition.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  EXPECT_EQ(runs, 0);
}

TEST(SignalSource, HandlerWithoutQueueRunsOnTheGlobalQueueAndMayCancelItsSource) {
  DispatchSemaphore handled(0);
  std::atomic<bool> onGlobal{false};
  // The handler is built before the source exists, so it reaches the source through this pointer,
  // which must be set before resume().
  SignalSource* self = nullptr;
  SignalSource source(SIGUSR1, nullptr, [&, handled]() mutable {
    onGlobal = DispatchQueue::isCurrent(*DispatchQueue::global());
    // Cancelled before signalling, so the test sees the cancellation as soon as its wait returns.
    self->cancel();
    handled.signal();
  });
  self = &source;
  source.resume();
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_TRUE(handled.wait(kGenerous));
  EXPECT_TRUE(onGlobal);
  EXPECT_TRUE(source.isCancelled());
}

TEST(SignalSource, UncatchableSignalsAreRejected) {
  // 0 and NSIG lie just outside the accepted range of 1 to NSIG - 1; SIGKILL and SIGSTOP lie
  // inside it but cannot be caught.
  for (int signo : {0, SIGKILL, SIGSTOP, NSIG}) {
    EXPECT_THROW(SignalSource(signo, nullptr, [] {}), std::invalid_argument) << signo;
  }
}

}  // namespace
}  // namespace vorne
