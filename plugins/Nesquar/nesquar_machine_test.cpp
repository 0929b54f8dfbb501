// Nesquar in a Vorne machine, run by the installed service, kept alone in
// the bundle so that the replies and events are its own. One planting
// (testing/plant_test_infection_main.cpp), servio loading the console
// user's agents, then three scans:
// - as the console user: every kind of finding; the agent's bundle (named
//   twice by its job) and the payload bundles (two marked files each) are
//   deleted once, and the run still ends ThreatRemediated (23); the
//   project file is neutralised with its mode, owner, dates and attributes;
//   the browser's Info.plist is restored and its script deleted; the
//   maker-signed twin stays, the copy with a borrowed chain goes;
// - as the console user again: only the report-only agent executable (21);
// - as root, with a fresh injection in the user's project: no project
//   folder is examined, and nothing else is left (20).
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/pathsanitizer/path_sanitizer.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace {

namespace fs = std::filesystem;
using valdrin::testing::ScanUser;
using vorne::json::Json;
using vorne::servio::testing::RunningServio;
using vorne::servio::testing::userJobLoaded;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Nesquar";

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scanAs(ScanUser user) {
  return valdrin::testing::scanWithInstalledPlugins({"Nesquar"}, VALDRIN_TEST_CLIENT,
                                                    valdrin::VDPluginPriority::All, std::chrono::seconds(600), user);
}

std::vector<Json> userEvents() {
  return valdrin::testing::pluginEvents("Nesquar.User", ScanUser::ConsoleUser);
}

TEST(NesquarMachineTest, AUserScanRemovesRepairsAndRestoresOnceAndARootScanLeavesProjectsAlone) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Nesquar")) << "the install carries the plugin";
  const auto planting = valdrin::testing::runPlanting({NESQUAR_PLANT_TEST_INFECTION});
  ASSERT_EQ(planting.exitStatus, 0);
  const auto removed = planting.of("removed");
  const auto reported = planting.of("reported");
  const auto kept = planting.of("kept");
  ASSERT_EQ(removed.size(), 7u);
  ASSERT_EQ(planting.of("repaired").size(), 1u);
  ASSERT_EQ(planting.of("restored").size(), 1u);
  const fs::path repaired = planting.of("repaired").front();
  const fs::path restored = planting.of("restored").front();
  const fs::path project = planting.of("project").front();
  struct stat before {};
  ASSERT_EQ(::stat(repaired.c_str(), &before), 0);

  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(vorne::servio::testing::eventually([] { return userJobLoaded(valdrin::testing::kConsoleUid, "com.example.nqagent"); }));

  EXPECT_EQ(scanAs(ScanUser::ConsoleUser), "{\"" + kIdentifier + "\":23}");
  const auto events = valdrin::testing::seen(userEvents());
  EXPECT_EQ(events.completionCode, "ThreatRemediated");
  // Every removed item was deleted exactly once (events show paths sanitised), though the agent's bundle
  // and job file were the targets of two findings and each payload bundle of
  // two: the repeats were recorded as done without acting again.
  for (const auto& path : removed) {
    EXPECT_EQ(std::count(events.paths.begin(), events.paths.end(), std::make_pair(std::string("path_delete"), vorne::sanitizePath(path))), 1)
        << path;
  }
  EXPECT_TRUE(events.jobLabels.contains("com.example.nqagent"));
  EXPECT_TRUE(events.jobLabels.contains("com.example.nqupdate")) << "the reported agent's metadata";

  for (const auto& path : removed) EXPECT_FALSE(present(path)) << path;
  for (const auto& path : reported) EXPECT_TRUE(present(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(present(path)) << path;
  EXPECT_FALSE(userJobLoaded(valdrin::testing::kConsoleUid, "com.example.nqagent"));

  EXPECT_EQ(contentOf(repaired), "start();\nNQ_NEUTRALIZED_nqinject07();\n");
  struct stat after {};
  ASSERT_EQ(::stat(repaired.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  char note[8] = {};
  EXPECT_EQ(::getxattr(repaired.c_str(), "user.nesquar.note", note, sizeof(note)), 4);
  EXPECT_EQ(::getxattr(project.c_str(), "user.com.orvel.quarantine", nullptr, 0) > 0, true) << "quarantined project";

  const auto info = vorne::readPropertyList(contentOf(restored));
  ASSERT_NE(info.asDictionary(), nullptr);
  EXPECT_EQ(*info.find("CFBundleExecutable"), vorne::Value("Peli"));
  EXPECT_EQ(*info.find("CFBundleName"), vorne::Value("Peli"));
  struct stat infoAttributes {};
  ASSERT_EQ(::stat(restored.c_str(), &infoAttributes), 0);
  EXPECT_EQ(infoAttributes.st_uid, valdrin::testing::kConsoleUid);

  // Only the report-only agent executable is left.
  EXPECT_EQ(scanAs(ScanUser::ConsoleUser), "{\"" + kIdentifier + "\":21}");
  EXPECT_EQ(valdrin::testing::seen(userEvents()).completionCode, "ThreatDetected");

  // Root's run looks at no project folder, even one injected again.
  std::ofstream(repaired, std::ios::app) << "nqinject09();\n";
  const auto reinjected = contentOf(repaired);
  EXPECT_EQ(scanAs(ScanUser::Root), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(valdrin::testing::seen(valdrin::testing::pluginEvents("Nesquar.Root")).completionCode, "NoThreatDetected");
  EXPECT_EQ(contentOf(repaired), reinjected);
}

}  // namespace
