// Brovanic in a Vorne machine, run by the installed service: a small disk
// image made at test time, attached read-only on a loop device and mounted
// under /Volumes, holding a PNG whose text is a watch-list phrase, or files
// that must be refused before anything decodes them. The bundle keeps the
// installed Brovanic alone, so the reply and the events are its own whichever
// other plugins the product installs.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/test_support.h"
#include "plugins/Brovanic/string_table.h"
#include "plugins/Brovanic/testing/test_infection.h"
#include "plugins/frame/string_constants.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Brovanic";
// The name the plugin gives its events when it runs as root.
const std::string kEventPluginName = "Brovanic.Root";
const std::filesystem::path kVolume = "/Volumes/Offer";
const std::filesystem::path kImage = "/tmp/offer.img";
const std::filesystem::path kContent = "/tmp/offer-content";

std::vector<std::string> logLines(const std::string& category) {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = category;
  std::vector<std::string> lines;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    lines.push_back(entry.message);
  }
  return lines;
}

void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An ext4 image of the folder's content, attached and mounted at kVolume.
void makeVolume(const std::string& size) {
  valdrin::testing::makeExt4Image(kContent, kImage, size);
  valdrin::testing::mountImageReadOnly(kImage, kVolume);
}

// Runs the installed Brovanic, alone in the bundle, through the installed
// service as a periodic standard scan; the reply line of the test client.
std::string scanWithBrovanic() {
  EXPECT_TRUE(std::filesystem::exists(valdrin::testing::kInstalledPluginFolder / "Brovanic"))
      << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Brovanic"}, VALDRIN_TEST_CLIENT);
}

// The code and the reported descriptions (a JSON list) of the plugin's
// closing log line.
std::pair<std::string, std::vector<std::string>> completedStatus() {
  const std::string start = "ValdrinPlugin completed with status: ";
  for (const auto& line : logLines("Brovanic.Root")) {
    if (line.rfind(start, 0) != 0) continue;
    const auto dash = line.find(" - ", start.size());
    if (dash == std::string::npos) break;
    const auto list = vorne::json::Json::parse(line.substr(dash + 3), nullptr, false);
    if (!list.is_array()) break;
    return {line.substr(start.size(), dash - start.size()), list.get<std::vector<std::string>>()};
  }
  ADD_FAILURE() << "the plugin logged no closing status";
  return {};
}

// The events Brovanic sent to the analytics sink, oldest first; those of
// anything else in the machine are left out.
std::vector<Json> brovanicEvents() { return valdrin::testing::pluginEvents(kEventPluginName); }

std::vector<std::string> namesOf(const std::vector<Json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.value("name", ""));
  return names;
}

TEST(BrovanicMachineTest, AWatchListPhraseInAnImageOnAMountedDiskImageIsReportedAndEndsAsSuccess) {
  // The planting tool's infection: the phrase as a title, upper case where
  // the entry has none.
  ChildProcess plant({BROVANIC_PLANT_TEST_INFECTION, kVolume.string()});
  std::vector<std::string> planted;
  while (auto line = plant.readLine(60s)) planted.push_back(*line);
  ASSERT_EQ(plant.wait(), 0);
  ASSERT_EQ(planted.size(), 3u) << ::testing::PrintToString(planted);
  EXPECT_EQ(planted[0], "volume " + kVolume.string());
  const auto phrase = planted[2].substr(std::string("phrase ").size());

  EXPECT_EQ(scanWithBrovanic(), "{\"" + kIdentifier + "\":0}");
  // The phrase's line, and the joined text of both lines.
  const auto [code, reports] = completedStatus();
  EXPECT_EQ(code, "0");
  EXPECT_THAT(reports, UnorderedElementsAre("QUORREL matched: " + phrase,
                                            "QUORREL matched: Special offer " + phrase + " "));

  // The detection's uploads: the file once per matching text, then the
  // volume and the image file behind its loop disk; the completion last.
  const auto events = brovanicEvents();
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.path", "com.orvel.korvath.path",
                                           "com.orvel.korvath.path", "com.orvel.korvath.path",
                                           "com.orvel.korvath.completion"));
  const auto picture = kVolume / valdrin::makeStringConstant(valdrin::table::stringTableEntry0) / "offer.png";
  for (const auto& event : {events[0], events[1]}) {
    const auto& payload = event["payload"];
    EXPECT_EQ(payload["event_type"], "report");
    EXPECT_EQ(payload["filesystem_path"], picture.string());
    EXPECT_EQ(payload["mime_type"], "image/png; charset=binary");
    EXPECT_EQ(payload["file_size"], std::filesystem::file_size(picture));
    EXPECT_EQ(payload.value("file_sha256", "").size(), 64u);
  }
  EXPECT_EQ(events[2]["payload"]["event_type"], "report");
  EXPECT_EQ(events[2]["payload"]["filesystem_path"], kVolume.string());
  EXPECT_EQ(events[2]["payload"]["mime_type"], "inode/directory; charset=binary");
  const auto image = planted[1].substr(std::string("image ").size());
  EXPECT_EQ(events[3]["payload"]["event_type"], "report");
  EXPECT_EQ(events[3]["payload"]["filesystem_path"], image);
  EXPECT_EQ(events[3]["payload"]["file_size"], std::filesystem::file_size(image));

  // The detection never shows in the code the run ends with.
  const auto& completion = events[4]["payload"];
  EXPECT_EQ(completion["status_code"], "Success");
  // One run: every event carries its pipeline.
  for (const auto& event : events) {
    EXPECT_EQ(event["payload"]["korvath_pipeline_id"], completion["korvath_pipeline_id"]) << event.dump();
  }
}

TEST(BrovanicMachineTest, OversizedAndNonImageFilesAreRefusedBeforeDecoding) {
  const auto prefix = valdrin::makeStringConstant(valdrin::table::stringTableEntry1);
  write(kContent / (prefix + "-large.png"), std::string("\x89PNG\r\n\x1a\n") + std::string(17 * 1024 * 1024, 'x'));
  write(kContent / (prefix + "-notes.png"), "plain text named as an image");
  makeVolume("32M");

  // Failures only: the run fails.
  EXPECT_EQ(scanWithBrovanic(), "{\"" + kIdentifier + "\":24}");
  // Refused by the checks made before the decoding child is started.
  const auto [code, reports] = completedStatus();
  EXPECT_EQ(code, "24");
  EXPECT_THAT(reports, UnorderedElementsAre("Unable to scan: " + (kVolume / (prefix + "-large.png")).string() +
                                                 " is larger than 16777216 bytes: not recognised",
                                             "Unable to scan: " + (kVolume / (prefix + "-notes.png")).string() +
                                                 " is not an image in a format that is recognised"));
  // Nothing matched, so nothing was uploaded: the completion alone.
  const auto events = brovanicEvents();
  ASSERT_THAT(namesOf(events), ElementsAre("com.orvel.korvath.completion"));
  EXPECT_EQ(events[0]["payload"]["status_code"], "FailedToRemediate");
}

}  // namespace
