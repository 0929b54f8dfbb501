// Quelbin in a Vorne machine, run by the installed service under the built
// servio: planted once, scanned as root (the system's listed files and
// agents, and root's own "~" files) and then as the console user (the
// user's "~" files and agents); the look-alikes and the link's target stay,
// and a second scan of each finds nothing. The bundle keeps the installed
// Quelbin alone, so the replies and the events are its own.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pathsanitizer/path_sanitizer.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Pair;
using valdrin::testing::ScanUser;

const std::string kReplyKey = "com.orvel.ValdrinFramework.plugins.Quelbin";
const std::string kRootEvents = "QUELBIN.A.Root";

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scan(ScanUser user) {
  return valdrin::testing::scanWithInstalledPlugins({"Quelbin"}, VALDRIN_TEST_CLIENT, valdrin::VDPluginPriority::All,
                                                    std::chrono::minutes(3), user);
}

std::string reply(int code) { return "{\"" + kReplyKey + "\":" + std::to_string(code) + "}"; }

// Each item of `removed` is gone with its deletion event; everything in
// `stays` is still there.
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

TEST(QuelbinMachineTest, RootRemovesTheSystemsAndItsOwnItemsAndTheUserHerOwn) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Quelbin")) << "the install carries the plugin";
  // The product's own jobs would start scans of their own under servio.
  vorne::servio::testing::takeOutJobFiles("com.orvel.");
  const auto planted = valdrin::testing::runPlanting({QUELBIN_PLANT_TEST_INFECTION});
  ASSERT_EQ(planted.exitStatus, 0);
  const auto rootItems = planted.of("removed");
  const auto userItems = planted.of("user-removed");
  const auto kept = planted.of("kept");
  ASSERT_FALSE(rootItems.empty());
  ASSERT_FALSE(userItems.empty());
  // Unloading needs the service manager: with it, a listed agent that is not
  // loaded is only logged.
  vorne::servio::testing::RunningServio servio(SERVIO_PROGRAM);

  EXPECT_EQ(scan(ScanUser::Root), reply(23));
  auto staying = kept;
  staying.insert(staying.end(), userItems.begin(), userItems.end());
  expectRemovedAndKept(rootItems, staying, ScanUser::Root);
  EXPECT_EQ(scan(ScanUser::Root), reply(20));

  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(23));
  expectRemovedAndKept(userItems, kept, ScanUser::ConsoleUser);
  for (const auto& event : valdrin::testing::pluginEvents("QUELBIN.A.User", ScanUser::ConsoleUser)) {
    EXPECT_EQ(event.value("uid", -1), 501);
  }
  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(20));
}

}  // namespace
