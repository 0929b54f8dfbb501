// Pennox in a Vorne machine, run by the installed service with the bundle
// keeping Pennox alone: all four variants planted together, their daemons
// running under the built servio. As the console user every class reports
// that it found nothing and the installations stay; as root all four are
// removed (daemons unloaded, their processes ended, files and folders
// deleted) in one ThreatRemediated run, and the next root scan finds nothing.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vorne::json::Json;
using vorne::servio::testing::eventually;
using vorne::servio::testing::RunningServio;
using vorne::servio::testing::systemJobLoaded;
using vorne::servio::testing::systemJobRunning;
using valdrin::testing::ScanUser;
using namespace std::chrono_literals;

const std::string kReplyKey = "com.orvel.ValdrinFramework.plugins.Pennox";

struct PlantedJob {
  std::string label;
  fs::path file;
  fs::path program;
  pid_t pid = 0;
};

std::string scanWithPennox(ScanUser user) {
  return valdrin::testing::scanWithInstalledPlugins({"Pennox"}, VALDRIN_TEST_CLIENT, valdrin::VDPluginPriority::All,
                                                    std::chrono::minutes(3), user);
}

// The completion codes of the three classes' runs as `user`, oldest first.
std::vector<std::string> completions(ScanUser user) {
  const auto name = user == ScanUser::Root ? "Pennox.Root" : "Pennox.User";
  std::vector<std::string> codes;
  for (const auto& event : valdrin::testing::pluginEvents(name, user)) {
    if (event.value("name", "") == "com.orvel.korvath.completion") codes.push_back(event["payload"].value("status_code", ""));
  }
  return codes;
}

// What each class's run reported, from its closing log line ("ValdrinPlugin
// completed with status: <code> - <JSON list>"), oldest first.
std::vector<std::vector<std::string>> reported(ScanUser user) {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = user == ScanUser::Root ? "Pennox.Root" : "Pennox.User";
  const std::string start = "ValdrinPlugin completed with status: ";
  std::vector<std::vector<std::string>> runs;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    if (!entry.message.starts_with(start)) continue;
    const auto dash = entry.message.find(" - ", start.size());
    const auto list = dash == std::string::npos ? Json() : Json::parse(entry.message.substr(dash + 3), nullptr, false);
    runs.push_back(list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{entry.message});
  }
  return runs;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

pid_t pidOf(const std::string& label) {
  const auto job = vorne::servio::ServioClient().copyJob(vorne::servio::Domain::System, label);
  if (!job) return 0;
  const auto pid = job->find("PID");
  return pid == job->end() || !pid->second.asInt64() ? 0 : static_cast<pid_t>(*pid->second.asInt64());
}

TEST(PennoxMachineTest, AllFourVariantsAreLeftToTheUserAndRemovedByRoot) {
  ASSERT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Pennox")) << "the install carries the plugin";
  const auto planting = valdrin::testing::runPlanting({PENNOX_PLANT_TEST_INFECTION});
  ASSERT_EQ(planting.exitStatus, 0);
  const auto removed = planting.of("removed");
  std::vector<PlantedJob> jobs;
  for (const auto& rest : planting.of("job")) {
    const auto fields = valdrin::testing::splitWords(rest, 3);
    jobs.push_back({fields[0], fields[1], fields[2]});
  }
  ASSERT_EQ(jobs.size(), 4u);
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([&] {
    for (const auto& job : jobs) {
      if (!systemJobRunning(job.label)) return false;
    }
    return true;
  }));
  for (auto& job : jobs) job.pid = pidOf(job.label);

  // The user's run: each class reports its text for not being root.
  EXPECT_EQ(scanWithPennox(ScanUser::ConsoleUser), "{\"" + kReplyKey + "\":20}");
  const std::vector<std::string> nothingThere = {"Plist doesn't exist. No threat detected."};
  EXPECT_THAT(reported(ScanUser::ConsoleUser),
              ElementsAre(nothingThere, nothingThere, ElementsAre("Not root user and cannot find the folder.")));
  EXPECT_THAT(completions(ScanUser::ConsoleUser), ElementsAre("NoThreatDetected", "NoThreatDetected", "NoThreatDetected"));
  for (const auto& path : removed) EXPECT_TRUE(present(path)) << path;
  for (const auto& job : jobs) EXPECT_TRUE(systemJobRunning(job.label)) << job.label;

  // Root's run removes all four.
  EXPECT_EQ(scanWithPennox(ScanUser::Root), "{\"" + kReplyKey + "\":23}");
  for (const auto& path : removed) EXPECT_FALSE(present(path)) << path;
  for (const auto& job : jobs) {
    EXPECT_FALSE(systemJobLoaded(job.label)) << job.label;
    EXPECT_FALSE(present(job.file)) << job.label;
    EXPECT_FALSE(present(job.program)) << job.label;
    EXPECT_TRUE(job.pid > 0 && eventually([&] { return ::kill(job.pid, 0) != 0; }, 20s)) << job.label;
  }
  EXPECT_THAT(reported(ScanUser::Root),
              ElementsAre(ElementsAre("Found Pennox A not A UPD infection.", "Remediate the infection.", "Found infection",
                                      "Remediate the infection."),
                          ElementsAre("Found infection.", "Remediate the infection."),
                          ElementsAre("Found infection.", "Remediate the infection.", "Didn't find the related filename")));
  EXPECT_THAT(completions(ScanUser::Root), ElementsAre("ThreatRemediated", "ThreatRemediated", "ThreatRemediated"));

  EXPECT_EQ(scanWithPennox(ScanUser::Root), "{\"" + kReplyKey + "\":20}");
  const auto runs = reported(ScanUser::Root);
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_THAT(std::vector(runs.begin() + 3, runs.end()),
              ElementsAre(nothingThere, nothingThere, ElementsAre("Can't find the plist file")));
}

}  // namespace
