// The library's one-time initialisation and scans from many threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_dispatch.h"
#include "framework/files/yara/yara_test_support.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using testing::PathEntry;
using testing::TemporaryFolder;

// Runs in a process of its own, so the matcher made here is the process's
// first. The main thread blocks in join() and never serves the main queue:
// the library must be initialised on the worker's thread, once.
TEST(YaraDispatchDeathTest, TheFirstMatcherMayBeMadeOnAnyThreadWhileTheMainThreadWaits) {
  // The "threadsafe" style starts the child by running the test binary again rather than only
  // forking, so no matcher made by another test in this process can have initialised the library
  // already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vorne::log::testing::CapturedLog log;
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int index = 0; index < 8; ++index) {
          // Eight threads race to make the first matcher. An exception leaving a thread function
          // would terminate the child, so `made` reaches 8 only when each compile succeeded, and
          // the single log entry then shows that initialisation ran once.
          threads.emplace_back([&] {
            ValdrinPluginAPIYara().fromRuleString("rule r { condition: true }");
            ++made;
          });
        }
        for (auto& thread : threads) thread.join();
        vorne::log::ReadOptions options;
        options.category = "YaraDispatch";
        const auto entries = log.entries(options);
        const bool oneLine = entries.size() == 1 &&
                             entries[0].message == std::string("Initialized libYARA version ") + YR_VERSION &&
                             entries[0].privacy == vorne::log::Privacy::Public;
        std::exit(made == 8 && oneLine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// One matcher is shared by 32 threads, each doing 20 rounds of one file scan and one buffer scan,
// 1,280 scans in all. Even and odd threads look for different text, so a match leaking between
// overlapping scans would change the names.
TEST(YaraDispatch, ThirtyTwoScansFromThreadsAtOnce) {
  constexpr int kThreads = 32;
  constexpr int kScansPerThread = 20;
  const auto matcher = ValdrinPluginAPIYara().fromRuleString(R"(
    rule Even { strings: $a = "even" condition: $a }
    rule Odd { strings: $a = "odd" condition: $a }
    rule Any { condition: filesize > 0 }
  )");
  TemporaryFolder folder;
  const std::string evenFile = folder.write("even", std::string(256 * 1024, 'z') + "even");
  const std::string oddFile = folder.write("odd", std::string(256 * 1024, 'z') + "odd");

  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      // Start together so the scans overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const bool even = index % 2 == 0;
      // Names are expected in the order the rules are declared, joined by ", ". Thread 3 scans
      // bytes ending in "odd", so `Even` finds nothing, `Odd` matches, and `Any` matches because
      // the input is not empty.
      const std::string expected = even ? "Even, Any" : "Odd, Any";
      const std::string bytes = std::string(1024, 'z') + (even ? "even" : "odd");
      for (int scan = 0; scan < kScansPerThread; ++scan) {
        try {
          const auto fromFile = matcher->scan(PathEntry(even ? evenFile : oddFile));
          const auto fromBuffer =
              matcher->scan(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
          if (fromFile->matchingRuleNames() != expected || fromBuffer->matchingRuleNames() != expected) ++wrong;
        } catch (const std::exception&) {
          // An exception leaving the thread function would end the whole test process, so a failed
          // scan is counted here and asserted after the joins.
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// At most 32 scans are inside the library at once: with 32 bodies held
// inside, a 33rd does not start until one of them has given its permit back.
TEST(YaraDispatch, AThirtyThirdScanWaitsForAPermit) {
  constexpr int kCap = static_cast<int>(YaraDispatch::kMaximumConcurrentScans);
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  int mostInside = 0;
  int released = 0;        // bodies told to finish
  bool lastStarting = false;
  bool lastRan = false;

  // Holds a permit until the main thread grants a release. The wait gives up the mutex, so other
  // bodies can enter and be counted. Each body that leaves takes one unit off `released`, so a
  // value of 1 lets exactly one out although notify_all() wakes them all.
  auto body = [&] {
    std::unique_lock guard(lock);
    mostInside = std::max(mostInside, ++inside);
    changed.notify_all();
    changed.wait(guard, [&] { return released > 0; });
    --released;
    --inside;
    changed.notify_all();
  };
  auto& dispatch = YaraDispatch::shared();
  std::vector<std::thread> holders;
  for (int index = 0; index < kCap; ++index) holders.emplace_back([&] { dispatch.perform(body); });
  {
    std::unique_lock guard(lock);
    // The extra scan may start only after this point: while fewer than 32 holders are inside, a
    // free permit could rightly let it in.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::minutes(2), [&] { return inside == kCap; }));
  }
  std::thread last([&] {
    {
      std::lock_guard guard(lock);
      lastStarting = true;
    }
    changed.notify_all();
    dispatch.perform([&] {
      std::lock_guard guard(lock);
      lastRan = true;
      // Counts itself without changing `inside`. The freed holder lowered `inside` to 31 before
      // its permit went back, so this records 31 + 1 = 32; getting in beside all 32 holders would
      // record 33.
      mostInside = std::max(mostInside, inside + 1);
      changed.notify_all();
    });
  });
  {
    std::unique_lock guard(lock);
    // The flag shows only that the thread is about to call perform(), not that it has reached the
    // wait for a permit, hence the pause that follows.
    changed.wait(guard, [&] { return lastStarting; });
  }
  // Give the 33rd time to get in if the cap let it: it must not have.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard guard(lock);
    EXPECT_FALSE(lastRan);
    released = 1;
  }
  changed.notify_all();
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::minutes(2), [&] { return lastRan; }));
    // The first holder has already used its unit, so 31 more are added for the 31 still inside.
    // With fewer, a join() below would never return.
    released += kCap - 1;
  }
  changed.notify_all();
  last.join();
  for (auto& holder : holders) holder.join();
  EXPECT_EQ(mostInside, kCap);
}

TEST(YaraDispatch, MatchersCompileOnManyThreadsAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < 16; ++index) {
    // Each thread compiles and scans with a rule of its own: thread 3 builds `rule_3`, scans
    // "xxrule_3xx" and expects exactly "rule_3".
    threads.emplace_back([&, index] {
      const std::string name = "rule_" + std::to_string(index);
      try {
        const auto matcher = ValdrinPluginAPIYara().fromRuleString(
            "rule " + name + " { strings: $a = \"" + name + "\" condition: $a }");
        const std::string bytes = "xx" + name + "xx";
        const auto result =
            matcher->scan(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (result->matchingRuleNames() != name) ++wrong;
      } catch (const std::exception&) {
        ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace valdrin
