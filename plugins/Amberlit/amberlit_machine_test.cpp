// Amberlit in a Vorne machine, run as root by the installed service: browser
// app extensions registered with the application registry and suspicious,
// unnotarised application folders, planted with their look-alikes.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
#include "plugins/Amberlit/testing/test_infection.h"
#include "tests/support/installed_bundle.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const fs::path kService = valdrin::testing::kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Amberlit";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// One periodic standard scan through the running service; Amberlit's exit
// code as the service reports it.
int scanWithAmberlit() {
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
  const auto reply = vorne::json::Json::parse(client.readLine(180s).value_or(""), nullptr, false);
  if (!reply.is_object() || !reply.contains(kIdentifier) || !reply[kIdentifier].is_number_integer()) {
    ADD_FAILURE() << "no status of Amberlit in the reply " << reply.dump();
    return -1;
  }
  return reply[kIdentifier].get<int>();
}

// The reported descriptions (a JSON list) of the plugin's last closing line.
std::vector<std::string> reportedStatuses() {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = "AMBERLIT.Root";
  const std::string start = "ValdrinPlugin completed with status: ";
  std::vector<std::string> reports;
  bool found = false;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    const auto& line = entry.message;
    if (line.rfind(start, 0) != 0) continue;
    const auto dash = line.find(" - ", start.size());
    if (dash == std::string::npos) continue;
    const auto list = vorne::json::Json::parse(line.substr(dash + 3), nullptr, false);
    if (!list.is_array()) continue;
    reports = list.get<std::vector<std::string>>();
    found = true;
  }
  EXPECT_TRUE(found) << "the plugin logged no closing status";
  return reports;
}

// "<event_type> <filesystem_path>" of every path event.
std::vector<std::string> pathEvents() {
  std::vector<std::string> events;
  for (const auto& event : vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.path").events) {
    events.push_back(event["payload"].value("event_type", "") + " " + event["payload"].value("filesystem_path", ""));
  }
  return events;
}

std::string completionStatus() {
  const auto events =
      vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.completion").events;
  return events.empty() ? "" : events.back()["payload"].value("status_code", "");
}

// A sanitised path as the events carry it: a user's home is "/Users/USER".
std::string sanitised(const fs::path& path) {
  const std::string home = "/Users/avery/";
  const auto text = path.string();
  return text.starts_with(home) ? "/Users/USER/" + text.substr(home.size()) : text;
}

class AmberlitMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kService)) << "the build is installed into the machine";
    // Amberlit alone, as installed: the reply and the events are its own.
    valdrin::testing::keepOnlyInstalledPlugins({"Amberlit"});
    // One service for every scan of a case: it reads its catalogue afresh
    // for each request.
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
    const auto socket = fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "the service never listened";
  }
  void TearDown() override { service_.reset(); }

  std::unique_ptr<ChildProcess> service_;
};

TEST_F(AmberlitMachineTest, MatchingExtensionsAndFolderPayloadsAreRemovedOnceAndTheLookAlikesKept) {
  const auto planted = valdrin::testing::plantRemovableInfection(AMBERLIT_TEST_PKI_DIR);

  EXPECT_EQ(scanWithAmberlit(), 23);
  // Each removal once: the extension that two removable declarations match
  // is removed by the first and not failed by the second.
  const auto removal = [](const fs::path& item) {
    return AllOf(StartsWith("Success - "), HasSubstr(sanitised(item).substr(1)));
  };
  EXPECT_THAT(reportedStatuses(),
              UnorderedElementsAre(AllOf(removal(planted.extensionOfOneRule), HasSubstr("Lorwyn App Extension: ")),
                                   AllOf(removal(planted.extensionOfTwoRules), HasSubstr("Lorwyn App Extension: ")),
                                   // Extensions of every point are matched.
                                   AllOf(removal(planted.otherExtensionPoint), HasSubstr("Lorwyn App Extension: ")),
                                   AllOf(removal(planted.payloadInBundle), HasSubstr("File: ")),
                                   AllOf(removal(planted.payloadAtSizeBound), HasSubstr("File: ")),
                                   AllOf(removal(planted.userPayload), HasSubstr("File: "))));
  for (const auto& gone : {planted.extensionOfOneRule, planted.extensionOfTwoRules, planted.otherExtensionPoint,
                           planted.payloadInBundle, planted.payloadAtSizeBound, planted.userPayload}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const auto& kept : {planted.payloadOverSizeBound, planted.notarisedCopyPayload, planted.notarisedCopy}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  const auto events = pathEvents();
  for (const auto& file : {planted.payloadInBundle, planted.payloadAtSizeBound, planted.userPayload}) {
    EXPECT_THAT(events, Contains("path_delete " + sanitised(file)));
  }
  for (const auto& kept : {planted.payloadOverSizeBound, planted.notarisedCopyPayload}) {
    EXPECT_THAT(events, Not(Contains(EndsWith(sanitised(kept))))) << kept;
  }
  EXPECT_EQ(completionStatus(), "ThreatRemediated");

  // Nothing is left for a second scan, the look-alikes included.
  EXPECT_EQ(scanWithAmberlit(), 20);
  EXPECT_THAT(reportedStatuses(), ::testing::IsEmpty());
  EXPECT_EQ(completionStatus(), "NoThreatDetected");
}

TEST_F(AmberlitMachineTest, ReportOnlyMatchesAreReportedAndLeftInPlace) {
  const auto planted = valdrin::testing::plantReportedInfection();

  EXPECT_EQ(scanWithAmberlit(), 21);
  // Extensions each with a detection; files only through their events.
  const auto reported = [](const fs::path& extension) {
    return AllOf(StartsWith("App Extension: "), HasSubstr(extension.filename().string()));
  };
  EXPECT_THAT(reportedStatuses(),
              UnorderedElementsAre(reported(planted.extensionOfScript), reported(planted.extensionOfLoader)));
  for (const auto& kept : {planted.extensionOfScript, planted.extensionOfLoader, planted.beacon, planted.loaderPayload}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  const auto events = pathEvents();
  for (const auto& item : {planted.extensionOfScript, planted.extensionOfLoader, planted.beacon, planted.loaderPayload}) {
    EXPECT_THAT(events, Contains("report " + sanitised(item))) << item;
  }
  EXPECT_THAT(events, Not(Contains(StartsWith("path_delete "))));
  EXPECT_EQ(completionStatus(), "ThreatDetected");
}

}  // namespace
