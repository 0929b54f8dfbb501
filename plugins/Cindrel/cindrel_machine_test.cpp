// Cindrel in a booted Vorne machine: its test infection planted, then the
// installed scheduler's periodic scan (timed to one second) runs it twice
// through the installed service.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/utilities/tilde.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/values/plist_io.h"
#include "plugins/Cindrel/cindrel_table.h"
#include "plugins/Cindrel/testing/test_infection.h"
#include "tests/support/installed_bundle.h"

namespace {

using ::testing::Contains;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kScanner = "com.orvel.ValdrinFramework.plugins.Cindrel";

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return condition();
}

bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Cindrel's verdicts in the scheduler's lines, in order.
std::vector<std::string> cindrelVerdicts() {
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.ValdrinFramework";
  options.category = "Runner";
  const std::string prefix = "Scanner [" + kScanner + "] - Status: ";
  std::vector<std::string> verdicts;
  try {
    for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
      if (entry.message.rfind(prefix, 0) == 0) verdicts.push_back(entry.message.substr(prefix.size()));
    }
  } catch (const vorne::log::ReadError&) {
  }
  return verdicts;
}

std::vector<vorne::json::Json> analyticsEvents(const std::string& name) {
  if (!std::filesystem::exists(vorne::analytics::kAnalyticsPath)) return {};
  std::vector<vorne::json::Json> cindrel;
  for (auto& event : vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, name).events) {
    if (event["payload"].value("plugin_identifier", "") == "CINDREL.Root") cindrel.push_back(std::move(event));
  }
  return cindrel;
}

// The path as path events show it: a user's name in a home folder hidden.
std::string sanitized(const std::string& path) {
  if (path.rfind("/Users/", 0) != 0 || path.rfind("/Users/Shared/", 0) == 0) return path;
  const auto slash = path.find('/', 7);
  return "/Users/USER" + (slash == std::string::npos ? std::string() : path.substr(slash));
}

// The installed scheduler as the machine's daemon runs it, with its standard
// periodic activity timed to run at once and again one second after each run.
std::unique_ptr<ChildProcess> periodicScheduler() {
  // The scan's answers are Cindrel's alone, whichever plugins the product ships.
  valdrin::testing::keepOnlyInstalledPlugins({"Cindrel"});
  const std::string description = "/tmp/com.valdrintest.periodic.plist";
  std::ofstream(description) << vorne::writeXmlPropertyList(vorne::Dictionary{
      {"Label", "com.valdrintest.periodic"},
      {"BackgroundActivities",
       vorne::Dictionary{{"com.orvel.Valdrin.PluginService.daemon.scan",
                          vorne::Dictionary{{"Interval", 1}, {"Delay", 0}}}}}});
  ::chmod(description.c_str(), 0644);
  ::setenv("CHECK_IN", "1", 1);
  ::setenv("SERVIO_JOB_DESCRIPTION", description.c_str(), 1);
  auto scheduler = std::make_unique<ChildProcess>(std::vector<std::string>{SCHEDULER_PROGRAM});
  ::unsetenv("CHECK_IN");
  ::unsetenv("SERVIO_JOB_DESCRIPTION");
  return scheduler;
}

// Runs the periodic scan until Cindrel has `count` verdicts; they are
// returned in order.
std::vector<std::string> periodicVerdicts(std::size_t count) {
  auto scheduler = periodicScheduler();
  // Each run searches the whole machine twice.
  EXPECT_TRUE(eventually([&] { return cindrelVerdicts().size() >= count; }, 270s))
      << ::testing::PrintToString(cindrelVerdicts());
  return cindrelVerdicts();
}

std::vector<vorne::json::Json> pathEventsOf(const std::string& path) {
  std::vector<vorne::json::Json> found;
  for (auto& event : analyticsEvents("com.orvel.korvath.path")) {
    if (event["payload"].value("filesystem_path", "") == sanitized(path)) found.push_back(std::move(event));
  }
  return found;
}

TEST(CindrelMachineTest, ThePeriodicScanRemovesThePlantedInfectionAndTheNextFindsNothing) {
  ChildProcess plant({CINDREL_PLANT_TEST_INFECTION, VALDRIN_TEST_PKI_DIR});
  std::map<std::string, std::vector<std::string>> planted;
  while (auto line = plant.readLine(60s)) {
    const auto space = line->find(' ');
    planted[line->substr(0, space)].push_back(line->substr(space + 1));
  }
  ASSERT_EQ(plant.wait(), 0);
  ASSERT_FALSE(planted["removed"].empty());
  ASSERT_EQ(planted["config"].size(), 2u);
  ASSERT_FALSE(planted["kept"].empty());

  const auto verdicts = periodicVerdicts(2);
  ASSERT_GE(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0], "ThreatRemediated");
  EXPECT_EQ(verdicts[1], "NoThreatDetected");

  for (const auto& path : planted["removed"]) EXPECT_FALSE(present(path)) << path;
  for (const auto& path : planted["kept"]) EXPECT_TRUE(present(path)) << path;

  // Each configuration file reported as found, by the first run only.
  const auto pathEvents = analyticsEvents("com.orvel.korvath.path");
  for (const auto& path : planted["config"]) {
    const auto reports = std::count_if(pathEvents.begin(), pathEvents.end(), [&](const vorne::json::Json& event) {
      const auto& payload = event["payload"];
      return payload.value("filesystem_path", "") == sanitized(path) && payload.value("event_type", "") == "report" &&
             payload.value("status_message", "") == "CINDREL config found" &&
             payload.value("status_code", "") == "Success";
    });
    EXPECT_EQ(reports, 1) << path;
  }
  std::vector<std::string> eventPaths;
  for (const auto& event : pathEvents) eventPaths.push_back(event["payload"].value("filesystem_path", ""));
  for (const auto& path : planted["removed"]) EXPECT_THAT(eventPaths, Contains(sanitized(path)));

  std::vector<std::string> completions;
  for (const auto& event : analyticsEvents("com.orvel.korvath.completion")) {
    completions.push_back(event["payload"].value("status_code", ""));
  }
  ASSERT_GE(completions.size(), 2u);
  EXPECT_EQ(completions[0], "ThreatRemediated");
  EXPECT_EQ(completions[1], "NoThreatDetected");
}

}  // namespace

// What must not be removed on a guess: the conditional file without the
// marker and the target of a link a user laid at a fixed place in a folder
// everyone may write (the link goes, its target stays). A file with one of
// the names whose signature cannot be read is removed: a malformed signature
// appended to a program vouches for nothing.
TEST(CindrelMachineTest, MalformedSignaturesAreRemovedWhileUnmarkedFilesAndLinkTargetsAreKept) {
  using valdrin::testing::writeTestFile;
  const std::string conditional = valdrin::expandingTildeInPath(valdrin::cindrel::pathRemovedWhenMatching());
  writeTestFile(conditional, "no marker here\n");
  const std::string removed = valdrin::expandingTildeInPath(valdrin::cindrel::removedPath());
  writeTestFile(removed, "removed whenever it exists\n");
  const auto unknown = std::filesystem::path("/var/tmp") / valdrin::cindrel::fileNames().at(3);
  std::filesystem::create_directories(unknown.parent_path());
  std::filesystem::copy_file("/bin/true", unknown);
  valdrin::testing::appendUnreadableSignature(unknown);
  // Entry 20 lies in /tmp.
  const std::string link = valdrin::cindrel::fixedPaths().at(7);
  ASSERT_EQ(link.rfind("/tmp/", 0), 0u) << link;
  const std::string target = "/etc/valdrintest-cindrel-target";
  writeTestFile(target, "root's own file\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 501, 20), 0);

  const auto verdicts = periodicVerdicts(1);
  ASSERT_GE(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], "ThreatRemediated");
  EXPECT_FALSE(present(removed));
  EXPECT_TRUE(present(conditional));
  EXPECT_FALSE(present(unknown));
  EXPECT_FALSE(present(link));
  EXPECT_TRUE(present(target));
  EXPECT_TRUE(pathEventsOf(conditional).empty());
}
