// Rostival in a Vorne machine, run by the installed service: planted once,
// scanned as root (daemons and the system's agents: the marked executable,
// the companion folders' known names, the family's working folder and the
// job files) and then as the console user (the user's own agent); the
// look-alikes stay, and a second scan of each finds nothing. The bundle
// keeps the installed Rostival alone, so the replies and the events are its
// own.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pathsanitizer/path_sanitizer.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Pair;
using valdrin::testing::ScanUser;

const std::string kReplyKey = "com.orvel.ValdrinFramework.plugins.Rostival";
const std::string kRootEvents = "ROSTIVAL.Root";

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scan(ScanUser user) {
  return valdrin::testing::scanWithInstalledPlugins({"Rostival"}, VALDRIN_TEST_CLIENT, valdrin::VDPluginPriority::All,
                                                    std::chrono::minutes(3), user);
}

std::string reply(int code) { return "{\"" + kReplyKey + "\":" + std::to_string(code) + "}"; }

void expectRemovedAndKept(const std::vector<std::string>& removed, const std::vector<std::string>& stays,
                          ScanUser user) {
  const auto events = valdrin::testing::seen(
      valdrin::testing::pluginEvents(valdrin::testing::eventNameAs(kRootEvents, user), user));
  for (const auto& path : removed) {
    EXPECT_FALSE(present(path)) << path;
    EXPECT_THAT(events.paths, Contains(Pair("path_delete", vorne::sanitizePath(path)))) << path;
  }
  for (const auto& path : stays) EXPECT_TRUE(present(path)) << path;
  EXPECT_EQ(events.completionCode, "ThreatRemediated");
}

TEST(RostivalMachineTest, RootRemovesTheDaemonsAndSystemAgentsFindingsAndTheUserHerAgents) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Rostival")) << "the install carries the plugin";
  const auto planted = valdrin::testing::runPlanting({ROSTIVAL_PLANT_TEST_INFECTION});
  ASSERT_EQ(planted.exitStatus, 0);
  const auto rootItems = planted.of("removed");
  const auto userItems = planted.of("user-removed");
  const auto kept = planted.of("kept");
  ASSERT_FALSE(rootItems.empty());
  ASSERT_FALSE(userItems.empty());

  EXPECT_EQ(scan(ScanUser::Root), reply(23));
  auto staying = kept;
  staying.insert(staying.end(), userItems.begin(), userItems.end());
  expectRemovedAndKept(rootItems, staying, ScanUser::Root);
  EXPECT_EQ(scan(ScanUser::Root), reply(20));

  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(23));
  expectRemovedAndKept(userItems, kept, ScanUser::ConsoleUser);
  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(20));
}

}  // namespace
