// Brovanic in a Vorne machine, run by the installed service: a small disk
// image made at test time, attached read-only on a loop device and mounted
// under /Volumes, holding a PNG whose text is a watch-list phrase, or files
// that must be refused before anything decodes them.
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "plugins/Brovanic/string_table.h"
#include "plugins/Brovanic/testing/test_infection.h"
#include "plugins/frame/string_constants.h"

namespace {

using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::filesystem::path kBundle = "/Library/Orvel/System/Library/Palvenor/Valdrin.app";
const std::filesystem::path kService = kBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Brovanic";
const std::filesystem::path kVolume = "/Volumes/Offer";
const std::filesystem::path kImage = "/tmp/offer.img";
const std::filesystem::path kContent = "/tmp/offer-content";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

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

// Runs Brovanic through the installed service as a periodic standard scan;
// the reply line of the test client.
std::string scanWithBrovanic() {
  const auto plugin = kBundle / "Contents/Vorne/Brovanic";
  std::filesystem::copy_file(BROVANIC_PLUGIN, plugin, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
  EXPECT_EQ(::setxattr(plugin.c_str(), "trusted.vorne.integrity.valdrin", "1", 1, 0), 0);
  ChildProcess service({kService.string()});
  const auto socket = std::filesystem::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); })) << "the service never listened";
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
  return client.readLine(180s).value_or("");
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
  EXPECT_THAT(reports, ::testing::UnorderedElementsAre("QUORREL matched: " + phrase,
                                                       "QUORREL matched: Special offer " + phrase + " "));
  const auto events = vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.completion").events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["status_code"], "Success");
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
  EXPECT_THAT(reports, ::testing::UnorderedElementsAre(
                           "Unable to scan: " + (kVolume / (prefix + "-large.png")).string() +
                               " is larger than 16777216 bytes: not recognised",
                           "Unable to scan: " + (kVolume / (prefix + "-notes.png")).string() +
                               " is not an image in a format that is recognised"));
}

}  // namespace
