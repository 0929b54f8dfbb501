// Nesquar in a Vorne machine, run by the installed service, kept alone in
// the bundle so that the replies and events are its own. One planting
// (testing/plant_test_infection_main.cpp), servio loading the console
// user's agents, then three scans:
// - as the console user: every kind of finding, in the run's order; the
//   agent's bundle (named twice by its job) and the payload bundles (two
//   marked files each) are removed once and every repeat is a success; the
//   project file is neutralised with its mode, owner, dates and attributes;
//   the browser's Info.plist is restored and its script deleted; the
//   maker-signed twin stays, the copy with a borrowed chain goes;
// - as the console user again: only the report-only agent executable (21);
// - as root, with a fresh injection in the user's project: no project
//   folder is examined, and nothing else is left (20).
#include <sys/stat.h>
#include <sys/xattr.h>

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
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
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

// The last completion event of the run as `user`: its status code and the
// descriptions of the statuses it collated.
struct Completion {
  std::string code;
  std::vector<std::string> causes;
};
Completion completionAs(ScanUser user) {
  const auto events = valdrin::testing::pluginEvents(user == ScanUser::Root ? "Nesquar.Root" : "Nesquar.User", user);
  Completion completion;
  completion.code = valdrin::testing::seen(events).completionCode;
  if (!events.empty()) {
    for (const auto& cause : events.back()["payload"].value("status_caused_by", Json::array())) {
      completion.causes.push_back(cause.get<std::string>());
    }
  }
  return completion;
}

std::vector<std::string> actions(const std::string& name, const std::vector<std::string>& codes) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    lines.push_back(codes[i] + name + " [" + std::to_string(i + 1) + "/" + std::to_string(codes.size()) + "]");
  }
  return lines;
}

TEST(NesquarMachineTest, AUserScanRemovesRepairsAndRestoresOnceAndARootScanLeavesProjectsAlone) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Nesquar")) << "the install carries the plugin";
  const auto planting = valdrin::testing::runPlanting({NESQUAR_PLANT_TEST_INFECTION});
  ASSERT_EQ(planting.exitStatus, 0);
  const auto removed = planting.of("removed");
  const auto reported = planting.of("reported");
  const auto kept = planting.of("kept");
  ASSERT_EQ(removed.size(), 8u);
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
  const std::string success = "Success - ";
  const std::string agent = "Launch agent: com.example.nqagent.plist bundle: NqAgent.app reason: NesquarBundle_State";
  const std::string payload = "Payload: NqViewer";
  std::vector<std::string> expected;
  for (int named = 0; named < 2; ++named) {
    for (const auto& line : actions(agent, {success, success, success, success})) expected.push_back(line);
  }
  expected.push_back("Launch agent: com.example.nqupdate.plist executable: nqupdate reason: NesquarPayload");
  for (const auto& line : actions("Process: nqworker reason: NesquarProcess_Worker", {success, success})) {
    expected.push_back(line);
  }
  for (const auto& bundle : {".app", "Copied.app"}) {
    for (int file = 0; file < 2; ++file) {
      for (const auto& line : actions(payload + bundle + " reason: NesquarBundle_State", {success, success})) {
        expected.push_back(line);
      }
    }
  }
  expected.push_back(success + "Script: peli-start reason: NesquarScript_Launcher");
  const auto completion = completionAs(ScanUser::ConsoleUser);
  EXPECT_EQ(completion.code, "ThreatRemediated");
  // The project's two statuses come last; their paths are sanitised.
  ASSERT_EQ(completion.causes.size(), expected.size() + 2) << Json(completion.causes).dump(1);
  EXPECT_THAT(std::vector<std::string>(completion.causes.begin(), completion.causes.end() - 2), ElementsAreArray(expected));
  EXPECT_THAT(completion.causes[expected.size()], ::testing::StartsWith("Success - Project: "));
  EXPECT_THAT(completion.causes[expected.size()], ::testing::EndsWith("payload.bin reason: NesquarPayload"));
  EXPECT_THAT(completion.causes[expected.size() + 1], ::testing::EndsWith("app.js reason: NesquarProjectInjection"));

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
  EXPECT_THAT(completionAs(ScanUser::ConsoleUser).causes,
              ElementsAreArray({"Launch agent: com.example.nqupdate.plist executable: nqupdate reason: NesquarPayload"}));

  // Root's run looks at no project folder, even one injected again.
  std::ofstream(repaired, std::ios::app) << "nqinject09();\n";
  const auto reinjected = contentOf(repaired);
  EXPECT_EQ(scanAs(ScanUser::Root), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(completionAs(ScanUser::Root).code, "NoThreatDetected");
  EXPECT_EQ(contentOf(repaired), reinjected);
}

}  // namespace
