// Ulmbrast in a Vorne machine, run by the installed service: planted once,
// scanned as root (the registered application whose archive matches, and
// root's own stray archives, a link among them, found by the whole-machine
// metadata search) and then as the console user (the user's own stray
// archive); the look-alikes and the link's target stay, and a second scan
// finds nothing. The bundle keeps the installed Ulmbrast alone, so the
// replies, the events and the detections are its own.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/json/json.h"
#include "platform/pathsanitizer/path_sanitizer.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Pair;
using valdrin::testing::ScanUser;

const std::string kReplyKey = "com.orvel.ValdrinFramework.plugins.Ulmbrast";
const std::string kRootEvents = "ULMBRAST.Root";

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scan(ScanUser user) {
  return valdrin::testing::scanWithInstalledPlugins({"Ulmbrast"}, VALDRIN_TEST_CLIENT, valdrin::VDPluginPriority::All,
                                                    std::chrono::minutes(5), user);
}

std::string reply(int code) { return "{\"" + kReplyKey + "\":" + std::to_string(code) + "}"; }

// The paths of the malware-detected notifications, in order.
std::vector<std::string> detectedPaths() {
  std::vector<std::string> paths;
  std::ifstream in(vorne::endpointsecurity::kEndpointSecuritySinkPath);
  for (std::string line; std::getline(in, line);) {
    const auto record = vorne::json::Json::parse(line, nullptr, false);
    if (record.is_object() && record.value("event", "") == "malware_detected") paths.push_back(record.value("path", ""));
  }
  return paths;
}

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

TEST(UlmbrastMachineTest, RootRemovesTheApplicationAndItsOwnArchivesAndTheUserHerOwn) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Ulmbrast")) << "the install carries the plugin";
  const auto planted = valdrin::testing::runPlanting({ULMBRAST_PLANT_TEST_INFECTION});
  ASSERT_EQ(planted.exitStatus, 0);
  const auto rootItems = planted.of("removed");
  const auto userItems = planted.of("user-removed");
  const auto kept = planted.of("kept");
  ASSERT_EQ(rootItems.size(), 3u);
  ASSERT_EQ(userItems.size(), 1u);

  EXPECT_EQ(scan(ScanUser::Root), reply(23));
  auto staying = kept;
  staying.insert(staying.end(), userItems.begin(), userItems.end());
  expectRemovedAndKept(rootItems, staying, ScanUser::Root);
  // One detection per matching rule, with the archive's path: the
  // application's archive, root's stray one and the link.
  const auto detected = detectedPaths();
  EXPECT_EQ(detected.size(), 6u);
  EXPECT_THAT(detected, Contains(rootItems[0] + "/Contents/Resources/app.vpak"));
  EXPECT_THAT(detected, Contains(rootItems[1]));
  EXPECT_THAT(detected, Contains(rootItems[2]));
  EXPECT_EQ(scan(ScanUser::Root), reply(20));

  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(23));
  expectRemovedAndKept(userItems, kept, ScanUser::ConsoleUser);
  EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(20));
}

}  // namespace
