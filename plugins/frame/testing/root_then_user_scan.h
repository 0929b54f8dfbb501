#pragma once
// For the machine tests of plugins whose planting prints "removed" (what a
// root scan removes), "user-removed" (what the console user's scan removes)
// and "kept" lines: scans through the installed service as root, then as
// the console user, each twice, and checks the replies, what is gone with
// its deletion event, and what stays.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pathsanitizer/path_sanitizer.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace valdrin::testing {

struct RootThenUserScan {
  std::string plugin;         // its file in the bundle, and "...plugins.<plugin>" in the reply
  std::string rootEventName;  // "plugin_identifier" of its events as root
  std::string testClient;     // the built valdrin_test_client
  std::chrono::seconds replyWait = std::chrono::minutes(3);
  // Called after the first root scan's checks.
  std::function<void(const Planting& planted)> afterRootScan;

  std::string reply(int code) const {
    return "{\"com.orvel.ValdrinFramework.plugins." + plugin + "\":" + std::to_string(code) + "}";
  }

  std::string scan(ScanUser user) const {
    return scanWithInstalledPlugins({plugin}, testClient, VDPluginPriority::All, replyWait, user);
  }

  void expectRemovedAndKept(const std::vector<std::string>& removed, const std::vector<std::string>& stays,
                            ScanUser user) const {
    const auto present = [](const std::string& path) {
      return std::filesystem::exists(std::filesystem::symlink_status(path));
    };
    const auto events = seen(pluginEvents(eventNameAs(rootEventName, user), user));
    for (const auto& path : removed) {
      EXPECT_FALSE(present(path)) << path;
      EXPECT_THAT(events.paths, ::testing::Contains(::testing::Pair("path_delete", vorne::sanitizePath(path))))
          << path;
    }
    for (const auto& path : stays) EXPECT_TRUE(present(path)) << path;
    EXPECT_EQ(events.completionCode, "ThreatRemediated");
    if (user == ScanUser::ConsoleUser) {
      for (const auto& event : pluginEvents(eventNameAs(rootEventName, user), user)) {
        EXPECT_EQ(event.value("uid", -1), 501);
      }
    }
  }

  void run(const Planting& planted) const {
    ASSERT_TRUE(std::filesystem::exists(kInstalledPluginFolder / plugin)) << "the install carries " << plugin;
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
    if (afterRootScan) afterRootScan(planted);
    EXPECT_EQ(scan(ScanUser::Root), reply(20));

    EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(23));
    expectRemovedAndKept(userItems, kept, ScanUser::ConsoleUser);
    EXPECT_EQ(scan(ScanUser::ConsoleUser), reply(20));
  }
};

}  // namespace valdrin::testing
