// Fennoq in a Vorne machine, run by the installed service: the test file and
// its look-alikes at /tmp/fennoq, and behavioural events in the event
// database, planted by fennoq-plant-test-infection. The bundle keeps the
// installed Fennoq alone, so the reply and the events are its own.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/qrel/testing/test_support.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"

namespace {

using ::testing::ElementsAre;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Fennoq";
const std::string kTestFile = "/tmp/fennoq";
const std::string kLinkTarget = "/var/tmp/fennoq-link-target";

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void plant(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), FENNOQ_PLANT_TEST_INFECTION);
  ChildProcess planter(arguments);
  ASSERT_EQ(planter.wait(), 0) << ::testing::PrintToString(arguments);
}

// Runs the installed Fennoq, alone in the bundle, through the installed
// service as a periodic scan; the reply line of the test client.
std::string scanWithFennoq() {
  EXPECT_TRUE(std::filesystem::exists(valdrin::testing::kInstalledPluginFolder / "Fennoq"))
      << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Fennoq"}, VALDRIN_TEST_CLIENT);
}

std::string reply(int code) { return "{\"" + kIdentifier + "\":" + std::to_string(code) + "}"; }

std::vector<Json> sinkEvents() {
  if (!std::filesystem::exists(vorne::analytics::kAnalyticsPath)) return {};
  return vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath).events;
}

// "<plugin> <event name>" of each event that names one of Fennoq's classes.
std::vector<std::string> fennoqEvents() {
  std::vector<std::string> names;
  for (const auto& event : sinkEvents()) {
    const auto plugin = event["payload"].value("plugin_identifier", "");
    if (plugin.rfind("Fennoq", 0) == 0) names.push_back(plugin + " " + event.value("name", ""));
  }
  return names;
}

std::vector<std::string> completionCodes() {
  std::vector<std::string> codes;
  for (const auto& event : sinkEvents()) {
    const auto plugin = event["payload"].value("plugin_identifier", "");
    if (plugin.rfind("Fennoq", 0) != 0 || event.value("name", "") != "com.orvel.korvath.completion") continue;
    codes.push_back(plugin + " " + event["payload"].value("status_code", ""));
  }
  return codes;
}

std::vector<Json> behavioralDetections() {
  std::vector<Json> found;
  for (const auto& event : sinkEvents()) {
    if (event.value("name", "") == "com.orvel.korvath.behavioral-detection") found.push_back(event["payload"]);
  }
  return found;
}

TEST(FennoqMachineTest, TheTestFileIsDeletedAndASecondScanFindsNothing) {
  plant({"file"});

  EXPECT_EQ(scanWithFennoq(), reply(23));
  EXPECT_FALSE(present(kTestFile));
  EXPECT_THAT(fennoqEvents(), ElementsAre("Fennoq.Root com.orvel.korvath.path", "Fennoq.Root com.orvel.korvath.completion",
                                          "Fennoq.B.Root com.orvel.korvath.completion",
                                          "FennoqBehavioral.Root com.orvel.korvath.completion"));
  for (const auto& event : sinkEvents()) {
    if (event.value("name", "") != "com.orvel.korvath.path") continue;
    EXPECT_EQ(event["payload"]["event_type"], "path_delete");
    EXPECT_EQ(event["payload"]["filesystem_path"], kTestFile);
  }
  EXPECT_THAT(completionCodes(), ElementsAre("Fennoq.Root ThreatRemediated", "Fennoq.B.Root NoThreatDetected",
                                             "FennoqBehavioral.Root NoThreatDetected"));

  EXPECT_EQ(scanWithFennoq(), reply(20));

  // The longest variant the standard allows: blanks up to 128 bytes.
  plant({"file", "128"});
  EXPECT_EQ(scanWithFennoq(), reply(23));
  EXPECT_FALSE(present(kTestFile));
}

// Items at the test file's path that must survive: one byte short of the
// test file, one byte past the longest variant, the test file out of place,
// and a link to a matching file.
TEST(FennoqMachineTest, LookAlikesAtTheTestFilePathAreKept) {
  const std::vector<std::vector<std::string>> lookAlikes = {
      {"file", "67"}, {"file", "129"}, {"misplaced", "68"}, {"link"}};
  for (const auto& lookAlike : lookAlikes) {
    SCOPED_TRACE(::testing::PrintToString(lookAlike));
    plant(lookAlike);
    EXPECT_EQ(scanWithFennoq(), reply(20));
    EXPECT_TRUE(present(kTestFile));
    if (lookAlike[0] == "link") {
      EXPECT_TRUE(present(kLinkTarget));
    }
    std::filesystem::remove(kTestFile);
  }
  EXPECT_THAT(fennoqEvents(), ::testing::Each(::testing::EndsWith("com.orvel.korvath.completion")));
}

TEST(FennoqMachineTest, BehavioralEventsOfTheTestFileAreReportedOnce) {
  plant({"events"});

  // Nothing at the path: the detection alone.
  EXPECT_EQ(scanWithFennoq(), reply(21));
  const auto detections = behavioralDetections();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0]["behavior"], "fennoq-first");
  EXPECT_EQ(detections[0]["responsible_filename"], kTestFile);
  EXPECT_THAT(completionCodes(), ElementsAre("Fennoq.Root NoThreatDetected", "Fennoq.B.Root NoThreatDetected",
                                             "FennoqBehavioral.Root ThreatDetected"));
}

}  // namespace
