// The process-wide cache: eight threads asking for it at once get one cache,
// populated once and complete.

#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "engine/core/selvik/bundle_info_cache.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"

namespace valdrin::engine {
namespace {

TEST(SelvikSharedCacheTest, ConcurrentFirstAccessesShareOnePopulation) {
  valdrin::testing::TemporaryTree tree;
  std::vector<std::string> paths;
  // The files hold plain text, not code, and still enter the cache as unsigned entries, so the
  // complete size is 50.
  for (int i = 0; i < 50; ++i) paths.push_back(tree.file("tool-" + std::to_string(i), "not code"));
  std::atomic<int> registryReads{0};
  // Has to be set before the first shared() call, which populates the cache. The registry function
  // refers to locals of this test, which stay alive past group.wait().
  SelvikBundleInfoCache::setMachineForFirstAccess(SelvikMachine{
      [&](std::vector<std::optional<vorne::FileURL>>& urls) {
        ++registryReads;
        for (const auto& path : paths) urls.push_back(vorne::FileURL::fromPath(path));
        return 0;
      },
      [] { return false; },
      [](const std::string&) { return false; },
  });

  const auto queue = vorne::DispatchQueue::concurrent("selvik.test.first-access");
  vorne::DispatchGroup group;
  std::mutex lock;
  std::set<SelvikBundleInfoCache*> seen;
  std::set<std::size_t> sizes;
  for (int i = 0; i < 8; ++i) {
    group.async(queue, [&] {
      // Called outside the lock, so the threads can really meet in the first access; the mutex
      // guards only the two sets.
      auto& cache = SelvikBundleInfoCache::shared();
      const auto size = cache.bundleInfos.size();
      std::lock_guard guard(lock);
      seen.insert(&cache);
      sizes.insert(size);
    });
  }
  group.wait();

  EXPECT_EQ(registryReads.load(), 1);
  EXPECT_EQ(seen.size(), 1u);
  // A thread that saw a partly filled cache would add a second size to the set.
  EXPECT_EQ(sizes, std::set<std::size_t>{paths.size()});
}

}  // namespace
}  // namespace valdrin::engine
