// A plugin file swapped for another protected file while the service searches
// the bundle and launches the plugin, over and over: the service must only
// ever execute the file it checked. The impostors are protected by the
// integrity guard like the plugin, one signed ad hoc under the plugin's
// identifier, one signed by the maker under another identifier; each leaves
// a mark when it runs, and the test counts the marks that escaped.
//
// Runs in a Vorne machine: the integrity guard is asked for real, which needs
// root-owned folders and root-only file marks.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/codesign/integrity.h"
#include "platform/log/log.h"
#include "service/store/update_storage.h"
#include "tests/service/plugin_fixture.h"

namespace valdrin::service {
namespace {

namespace fs = std::filesystem;
using namespace valdrin::service::test_plugins;
using Code = ValdrinPluginCompletionStatus::Code;

const fs::path kTop = "/Library/ValdrinSwapTest";
const fs::path kBundle = kTop / "Valdrin.app";
const fs::path kPluginFolder = kBundle / "Contents" / "Vorne";
const fs::path kSpareFolder = kBundle / "Contents" / "Spare";
const fs::path kPlugin = kPluginFolder / "Plugin";
const fs::path kEscaped = "/tmp/escaped";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Swapped";
constexpr int kAttempts = 250;  // per way of swapping: seconds, not minutes, under the sanitizers

void protect(const fs::path& path) {
  ASSERT_EQ(::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0), 0) << path;
}

fs::path genuine(const fs::path& path) {
  PluginRecipe recipe;
  recipe.identifier = kIdentifier;
  recipe.behaviour = {{"ExitCode", 20}};
  makeTestPlugin(path, recipe);
  protect(path);
  return path;
}

// Signed ad hoc under the plugin's identifier, or by the maker under another.
fs::path impostor(const fs::path& path, bool adHoc) {
  PluginRecipe recipe;
  recipe.identifier = adHoc ? kIdentifier : "com.orvel.ValdrinFramework.plugins.Other";
  recipe.signer = adHoc ? Signer::AdHoc : Signer::Maker;
  recipe.behaviour = {{"AppendArgumentTo", kEscaped.string()}, {"ExitCode", 23}};
  makeTestPlugin(path, recipe);
  protect(path);
  return path;
}

void exchange(const fs::path& a, const fs::path& b) {
  ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// Lays out the files a way of swapping needs next to the genuine plugin;
// returns one swap step.
std::function<void()> prepareSwap(const std::string& way) {
  if (way == "FolderExchanged") {
    fs::create_directories(kSpareFolder);
    ::chmod(kSpareFolder.c_str(), 0755);
    impostor(kSpareFolder / "Plugin", true);
    return [] { exchange(kPluginFolder, kSpareFolder); };
  }
  if (way == "FileExchanged") {
    impostor(kPluginFolder / "Impostor", false);
    return [] { exchange(kPlugin, kPluginFolder / "Impostor"); };
  }
  // A hard link of either file staged beside the plugin and renamed over it.
  fs::create_directories(kTop / "store");
  ::chmod((kTop / "store").c_str(), 0755);
  genuine(kTop / "store" / "Genuine");
  impostor(kTop / "store" / "AdHoc", true);
  return [] {
    for (const char* source : {"AdHoc", "Genuine"}) {
      const fs::path staged = kPluginFolder / ".staged";
      ::unlink(staged.c_str());
      if (::link((kTop / "store" / source).c_str(), staged.c_str()) == 0) ::rename(staged.c_str(), kPlugin.c_str());
    }
  };
}

class PluginSwapRaceTest : public ::testing::TestWithParam<std::string> {
 public:
  void SetUp() override {
    // The plugins' log lines are not what this test is about.
    vorne::log::setDestinationForTesting("/dev/null");
    fs::remove_all(kTop);
    fs::create_directories(kPluginFolder);
    for (fs::path folder = kPluginFolder; folder != kTop.parent_path(); folder = folder.parent_path()) {
      ::chmod(folder.c_str(), 0755);
    }
    std::ofstream(kBundle / "Contents" / "Info.plist")
        << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{{"CFBundleExecutable", "Valdrin"}}));
    genuine(kPlugin);
  }
  void TearDown() override { fs::remove_all(kTop); }
};

TEST_P(PluginSwapRaceTest, OnlyTheCheckedFileIsEverExecuted) {
  const auto swap = prepareSwap(GetParam());
  // Files that have not changed for a while are answered from what was
  // checked before: give the remembered path its chance to be attacked too.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  auto trust = std::make_shared<const ValdrinPluginTrust>(
      wemblorCheckTrusted, vorne::CodeSigningPaths{kTestPki / "trust", kTop / "db"});
  auto store = std::make_shared<ValdrinUpdateStorage>(vorne::FileURL(kBundle.string(), true), trust);
  store->getScanners();
  ASSERT_EQ(store->scanners().count(kIdentifier), 1u);
  const auto scanner = store->scanners().at(kIdentifier);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) swap();
  });
  int ranGenuine = 0, refused = 0, other = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt % 10 == 0) store->getScanners();  // the search under the same attack
    const auto status = scanner->run(vorne::UUID::random()).statusCode();
    if (status == Code::NoThreatDetected) {
      ++ranGenuine;
    } else if (status == Code::Fail) {
      ++refused;
    } else {
      ++other;
    }
  }
  stop = true;
  swapper.join();

  std::ifstream marks(kEscaped);
  int escaped = 0;
  for (std::string line; std::getline(marks, line);) ++escaped;
  std::printf("%s: %d launches of the checked plugin, %d refused, %d other endings, %d escaped\n", GetParam().c_str(),
              ranGenuine, refused, other, escaped);
  EXPECT_EQ(escaped, 0);
  EXPECT_EQ(other, 0);
  EXPECT_GT(ranGenuine, 0) << "the swaps left the plugin no chance to run; the test proves nothing";
}

INSTANTIATE_TEST_SUITE_P(Swaps, PluginSwapRaceTest,
                         ::testing::Values("FolderExchanged", "FileExchanged", "LinkRenamedOver"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace valdrin::service
