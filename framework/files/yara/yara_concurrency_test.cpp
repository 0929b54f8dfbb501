// The library's one-time initialisation and scans from many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vorne::log::testing::CapturedLog log;
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int index = 0; index < 8; ++index) {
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
      const std::string expected = even ? "Even, Any" : "Odd, Any";
      const std::string bytes = std::string(1024, 'z') + (even ? "even" : "odd");
      for (int scan = 0; scan < kScansPerThread; ++scan) {
        try {
          const auto fromFile = matcher->scan(PathEntry(even ? evenFile : oddFile));
          const auto fromBuffer =
              matcher->scan(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
          if (fromFile->matchingRuleNames() != expected || fromBuffer->matchingRuleNames() != expected) ++wrong;
        } catch (const std::exception&) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(YaraDispatch, MatchersCompileOnManyThreadsAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < 16; ++index) {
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
