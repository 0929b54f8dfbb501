#include "platform/concurrency/dispatch_queue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/concurrency/thread_priority.h"
#include "platform/concurrency/worker_pool.h"

namespace vorne {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

TEST(DispatchQueue, SerialQueueKeepsEachProducersOrderAndRunsOneBlockAtATime) {
  auto queue = DispatchQueue::serial("test.serial");
  constexpr int kProducers = 8;
  constexpr int kBlocksEach = 2000;
  std::vector<std::pair<int, int>> seen;  // touched only by the queue's blocks
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kBlocksEach; ++i) {
        queue->async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  queue->sync([] {});  // every earlier block has run

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kBlocksEach));
  std::vector<int> next(kProducers, 0);
  for (auto [producer, index] : seen) {
    ASSERT_EQ(index, next[producer]) << "producer " << producer;
    ++next[producer];
  }
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksInParallel) {
  auto queue = DispatchQueue::concurrent("test.concurrent");
  DispatchSemaphore firstArrived(0), secondArrived(0), done(0);
  std::atomic<int> met{0};
  // Each block waits for the other: only possible if both run at once.
  queue->async([=, &met]() mutable {
    firstArrived.signal();
    if (secondArrived.wait(kGenerous)) ++met;
    done.signal();
  });
  queue->async([=, &met]() mutable {
    secondArrived.signal();
    if (firstArrived.wait(kGenerous)) ++met;
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGenerous * 2));
  ASSERT_TRUE(done.wait(kGenerous * 2));
  EXPECT_EQ(met, 2);
}

TEST(DispatchQueue, GlobalAndMainAreSharedInstances) {
  EXPECT_EQ(DispatchQueue::global(), DispatchQueue::global());
  EXPECT_EQ(DispatchQueue::main(), DispatchQueue::main());
  EXPECT_FALSE(DispatchQueue::global()->isSerial());
  EXPECT_TRUE(DispatchQueue::main()->isSerial());
}

TEST(DispatchQueue, BlocksKnowTheirQueueAndSyncRunsBeforeReturning) {
  auto serial = DispatchQueue::serial("test.a");
  auto other = DispatchQueue::concurrent("test.b");
  EXPECT_EQ(serial->label(), "test.a");
  EXPECT_FALSE(DispatchQueue::isCurrent(*serial));

  bool ranOnSerial = false, ranOnBoth = false, otherIsNotCurrent = false;
  serial->sync([&] {
    ranOnSerial = DispatchQueue::isCurrent(*serial);
    otherIsNotCurrent = !DispatchQueue::isCurrent(*other);
    other->sync([&] { ranOnBoth = DispatchQueue::isCurrent(*serial) && DispatchQueue::isCurrent(*other); });
  });
  EXPECT_TRUE(ranOnSerial);
  EXPECT_TRUE(otherIsNotCurrent);
  EXPECT_TRUE(ranOnBoth);
}

TEST(DispatchQueue, SyncWaitsForEarlierBlocksAndLaterBlocksWaitForIt) {
  auto queue = DispatchQueue::serial("test.sync-order");
  DispatchSemaphore release(0);
  std::vector<int> order;
  queue->async([&order, release]() mutable {
    EXPECT_TRUE(release.wait(kGenerous));
    order.push_back(1);
  });
  std::thread syncCaller([&] { queue->sync([&] { order.push_back(2); }); });
  // Give the sync caller time to take its place in line; correctness does not
  // depend on it, only whether this test exercises the waiting path.
  std::this_thread::sleep_for(50ms);
  queue->async([&] { order.push_back(3); });
  release.signal();
  syncCaller.join();
  queue->sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, SerialBlocksMaySyncOnEachOtherAcrossQueues) {
  // a's block syncs onto b while b's block syncs onto c: each sync runs on
  // the caller's thread, so nothing waits for a free pool thread.
  auto a = DispatchQueue::serial("test.a");
  auto b = DispatchQueue::serial("test.b");
  auto c = DispatchQueue::serial("test.c");
  DispatchSemaphore done(0);
  std::atomic<int> depth{0};
  a->async([=, &depth]() mutable {
    b->sync([&] { c->sync([&] { depth = 3; }); });
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_EQ(depth, 3);
}

TEST(DispatchQueueDeathTest, SyncOnOwnSerialQueueAbortsWithItsLabel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = DispatchQueue::serial("test.self-sync");
  auto other = DispatchQueue::serial("test.between");
  EXPECT_DEATH(queue->sync([&] { other->sync([&] { queue->sync([] {}); }); }), "test.self-sync");
}

TEST(DispatchQueue, AsyncAfterRunsOnTheQueueNoSoonerThanTheDelay) {
  auto queue = DispatchQueue::serial("test.after");
  DispatchSemaphore ran(0);
  std::atomic<bool> onQueue{false};
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> waited{};
  queue->asyncAfter(100ms, [=, &onQueue, &waited]() mutable {
    waited = std::chrono::steady_clock::now() - start;
    onQueue = DispatchQueue::isCurrent(*queue);
    ran.signal();
  });
  ASSERT_TRUE(ran.wait(kGenerous));
  EXPECT_TRUE(onQueue);
  EXPECT_GE(waited.load(), 100ms);
}

TEST(DispatchQueue, AsyncAfterRunsEarlierDeadlinesFirst) {
  auto queue = DispatchQueue::serial("test.after-order");
  std::mutex mutex;
  std::vector<int> order;
  DispatchSemaphore done(0);
  for (int delay : {300, 100, 200}) {
    queue->asyncAfter(std::chrono::milliseconds(delay), [&, delay, done]() mutable {
      {
        std::lock_guard lock(mutex);
        order.push_back(delay);
      }
      done.signal();  // last: the test's locals may go away right after
    });
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_EQ(order, (std::vector<int>{100, 200, 300}));
}

TEST(DispatchQueue, IdleQueuesKeepNoThreads) {
  // Many serial queues busy at once need many threads ...
  constexpr int kQueues = 32;
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  DispatchSemaphore started(0), release(0);
  for (int i = 0; i < kQueues; ++i) {
    queues.push_back(DispatchQueue::serial("test.idle." + std::to_string(i)));
    queues.back()->async([started, release]() mutable {
      started.signal();
      EXPECT_TRUE(release.wait(kGenerous));
    });
  }
  for (int i = 0; i < kQueues; ++i) ASSERT_TRUE(started.wait(kGenerous));
  EXPECT_GE(detail::WorkerPool::shared().threadCount(), static_cast<std::size_t>(kQueues));
  for (int i = 0; i < kQueues; ++i) release.signal();

  // ... and once idle, the queues (still alive) hold none.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (detail::WorkerPool::shared().threadCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(detail::WorkerPool::shared().threadCount(), 0u);
}

int threadNice() {
  int nice = 0;
  EXPECT_TRUE(detail::readThreadNice(nice));
  return nice;
}

// The nice value a block of `queue` sees when it runs on the pool.
int niceOfAsyncBlock(const std::shared_ptr<DispatchQueue>& queue) {
  DispatchSemaphore done(0);
  auto seen = std::make_shared<std::atomic<int>>(0);
  queue->async([done, seen]() mutable {
    *seen = threadNice();
    done.signal();
  });
  EXPECT_TRUE(done.wait(kGenerous));
  return *seen;
}

TEST(DispatchQueue, LowerQualityRunsBelowTheCallerAndLeavesNoPoolThreadLowered) {
  const int base = threadNice();
  for (const auto quality : {QualityOfService::Utility, QualityOfService::Background}) {
    auto queue = DispatchQueue::concurrent("test.lowered", quality);
    EXPECT_EQ(niceOfAsyncBlock(queue), std::min(19, base + detail::niceIncrement(quality)));
    int seenBySync = -100;
    queue->sync([&] { seenBySync = threadNice(); });
    EXPECT_EQ(seenBySync, base) << "sync() keeps the caller's priority";
  }
  EXPECT_EQ(niceOfAsyncBlock(DispatchQueue::concurrent("test.default")), base);

  // Work that lowered work submits runs at the process's priority, also on a
  // thread made while the lowered block ran (only a privileged process can
  // raise that thread back; an unprivileged one lets it retire after one job).
  if (geteuid() == 0) {
    auto background = DispatchQueue::concurrent("test.background", QualityOfService::Background);
    auto plain = DispatchQueue::concurrent("test.plain");
    DispatchSemaphore release(0), done(0);
    std::vector<int> seen(8, -100);
    background->async([&, release, done]() mutable {
      for (auto& slot : seen) {
        plain->async([&slot, release, done]() mutable {
          slot = threadNice();
          release.wait(kGenerous);  // keep every block busy so each needs its own thread
          done.signal();
        });
      }
    });
    for (std::size_t i = 0; i < seen.size(); ++i) release.signal();
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_TRUE(done.wait(kGenerous));
    for (const int nice : seen) EXPECT_EQ(nice, base);
  }

  // Every idle thread left in the pool runs new work at the process's priority.
  auto plain = DispatchQueue::concurrent("test.after");
  DispatchSemaphore release(0), done(0);
  std::vector<int> seen(4, -100);
  for (auto& slot : seen) {
    plain->async([&slot, release, done]() mutable {
      slot = threadNice();
      release.wait(kGenerous);
      done.signal();
    });
  }
  for (std::size_t i = 0; i < seen.size(); ++i) release.signal();
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_TRUE(done.wait(kGenerous));
  for (const int nice : seen) EXPECT_EQ(nice, base);
}

}  // namespace
}  // namespace vorne
