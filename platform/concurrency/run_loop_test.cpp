/*
 * Drives the main run loop on the test's own thread and checks block order, stopping, deadlines
 * and wake-ups from other threads. The main queue is one object for the whole process, so blocks
 * or stop requests left by one test would reach the next. Each test therefore consumes what it
 * submits.
 */
#include "platform/concurrency/run_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/concurrency/dispatch_queue.h"

namespace vorne {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

TEST(RunLoop, RunsMainQueueBlocksInOrderOnItsThreadUntilStopped) {
  auto main = DispatchQueue::main();
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnLoopThread = true;
  for (int i = 0; i < 5; ++i) {
    main->async([&, i] {
      order.push_back(i);
      allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread &&
                        DispatchQueue::isCurrent(*DispatchQueue::main());
    });
  }
  // Stops the loop from inside a block: the five blocks before it have run, while the block queued
  // after it has not.
  main->async([] { RunLoop::main().stop(); });
  main->async([&] { order.push_back(99); });  // stays queued for the next run

  EXPECT_TRUE(RunLoop::main().runUntil(std::chrono::steady_clock::now() + kGenerous));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnLoopThread);

  // Queued behind the leftover block, so the second run appends 99 before it stops.
  main->async([] { RunLoop::main().stop(); });
  EXPECT_TRUE(RunLoop::main().runUntil(std::chrono::steady_clock::now() + kGenerous));
  EXPECT_EQ(order.back(), 99);
}

TEST(RunLoop, OtherThreadsReachTheMainQueueWithSyncAndStopIt) {
  int value = 0;
  std::thread worker([&] {
    // Returns only after the block has run, so the value is set before the stop is requested.
    DispatchQueue::main()->sync([&] { value = 42; });
    RunLoop::main().stop();
  });
  EXPECT_TRUE(RunLoop::main().runUntil(std::chrono::steady_clock::now() + kGenerous));
  worker.join();
  EXPECT_EQ(value, 42);
}

TEST(RunLoop, RunUntilReturnsAtTheDeadlineWithoutStop) {
  // False tells a passed deadline from a stop.
  EXPECT_FALSE(RunLoop::main().runUntil(std::chrono::steady_clock::now() + 50ms));
}

TEST(RunLoop, BlockSubmittedLaterFromAnotherQueueWakesTheLoop) {
  DispatchQueue::global()->asyncAfter(50ms, [] {
    DispatchQueue::main()->async([] { RunLoop::main().stop(); });
  });
  EXPECT_TRUE(RunLoop::main().runUntil(std::chrono::steady_clock::now() + kGenerous));
}

}  // namespace
}  // namespace vorne
