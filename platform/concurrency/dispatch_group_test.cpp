/*
 * Exercises the group's counting through real queues: waiting, timing out, notifying and aborting
 * on an unbalanced leave(). Blocks report through atomics, and a semaphore tells the test thread
 * when a notification has run.
 */
#include "platform/concurrency/dispatch_group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/concurrency/dispatch_semaphore.h"

namespace vorne {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

TEST(DispatchGroup, WaitReturnsOnceAllWorkHasLeftAndNotifyRunsOnItsQueue) {
  auto workers = DispatchQueue::concurrent("test.workers");
  auto notified = DispatchQueue::serial("test.notified");
  DispatchGroup group;
  std::atomic<int> finished{0};
  constexpr int kBlocks = 20;
  for (int i = 0; i < kBlocks; ++i) group.async(workers, [&] { ++finished; });

  DispatchSemaphore notifyRan(0);
  std::atomic<int> finishedAtNotify{-1};
  std::atomic<bool> notifyOnQueue{false};
  group.notify(notified, [=, &finished, &finishedAtNotify, &notifyOnQueue]() mutable {
    finishedAtNotify = finished.load();
    notifyOnQueue = DispatchQueue::isCurrent(*notified);
    notifyRan.signal();
  });

  EXPECT_TRUE(group.wait(kGenerous));
  EXPECT_EQ(finished, kBlocks);
  // A successful group.wait() does not mean the notification ran: the last leave() wakes waiters
  // before it submits the stored blocks.
  ASSERT_TRUE(notifyRan.wait(kGenerous));
  EXPECT_EQ(finishedAtNotify, kBlocks);
  EXPECT_TRUE(notifyOnQueue);
}

TEST(DispatchGroup, WaitTimesOutWhileWorkIsOutstanding) {
  DispatchGroup group;
  group.enter();
  EXPECT_FALSE(group.wait(50ms));
  group.leave();
  // A zero timeout is enough, because the count is tested before the time limit.
  EXPECT_TRUE(group.wait(0ms));
  EXPECT_TRUE(group.wait());
}

TEST(DispatchGroup, NotifyOnEmptyGroupRunsAtOnceAndEachNotificationRunsOnce) {
  auto queue = DispatchQueue::serial("test.notify");
  DispatchGroup group;
  DispatchSemaphore ran(0);
  std::atomic<int> runs{0};
  group.notify(queue, [&runs, ran]() mutable {
    ++runs;
    ran.signal();
  });
  ASSERT_TRUE(ran.wait(kGenerous));

  group.enter();
  group.notify(queue, [&runs, ran]() mutable {
    ++runs;
    ran.signal();
  });
  group.leave();
  ASSERT_TRUE(ran.wait(kGenerous));
  group.enter();  // a second round must not repeat the first round's notification
  group.leave();
  // leave() submits due notifications before it returns, and a serial queue runs blocks in order.
  // A repeated notification would therefore have run before this sync() returns, making the count
  // 3.
  queue->sync([] {});
  EXPECT_EQ(runs, 2);
}

TEST(DispatchGroupDeathTest, UnbalancedLeaveAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchGroup group;
  EXPECT_DEATH(group.leave(), "leave");
}

}  // namespace
}  // namespace vorne
