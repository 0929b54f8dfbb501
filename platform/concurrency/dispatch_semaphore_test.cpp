/*
 * Checks the semaphore's count and its time limits; a zero timeout serves as a probe that shows
 * whether the count is positive without blocking.
 */
#include "platform/concurrency/dispatch_semaphore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace vorne {
namespace {

using namespace std::chrono_literals;

TEST(DispatchSemaphore, WaitTimesOutWithoutSignalAndLeavesCountUnchanged) {
  DispatchSemaphore semaphore(0);
  EXPECT_FALSE(semaphore.wait(50ms));
  EXPECT_FALSE(semaphore.wait(0ms));
  semaphore.signal();
  // Succeeds only because the two timed-out waits took nothing: the count was still 0 when the
  // signal made it 1.
  EXPECT_TRUE(semaphore.wait(0ms));
}

TEST(DispatchSemaphore, WaitSucceedsWhenAnotherThreadSignals) {
  DispatchSemaphore semaphore(0);
  std::thread signaller([semaphore]() mutable { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(30s));
  signaller.join();
}

TEST(DispatchSemaphore, CountsSignalsAndInitialValue) {
  DispatchSemaphore semaphore(2);
  semaphore.signal();
  // Initial 2 plus one signal makes 3, so three tries succeed and the fourth finds 0.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.wait(0ms)) << i;
  EXPECT_FALSE(semaphore.wait(0ms));
}

TEST(DispatchSemaphore, LateSignalAfterTimedOutWaiterIsSafe) {
  std::thread late;
  {
    DispatchSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.wait(10ms));
    // Captured by value, so the thread's own handle keeps the state alive once the inner scope has
    // ended.
    late = std::thread([semaphore]() mutable {
      std::this_thread::sleep_for(20ms);
      semaphore.signal();
    });
  }
  late.join();
}

TEST(DispatchSemaphore, NegativeInitialValueIsRejected) {
  EXPECT_THROW(DispatchSemaphore(-1), std::invalid_argument);
}

}  // namespace
}  // namespace vorne
