// Lumquist in a Vorne machine, run by the installed service: the planted
// daemons run under the built servio. Every job whose program carries the
// rule's marker is removed with its program; the bundle goes only when that
// program is its main executable, so a helper's bundle and a loose program's
// folder stay; the look-alike bundle is left alone. The bundle keeps the
// installed Lumquist alone, so the reply and the events are its own.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/installed_bundle.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using vorne::servio::Domain;
using vorne::servio::testing::eventually;
using vorne::servio::testing::RunningServio;
using namespace std::chrono_literals;

const fs::path kService = valdrin::testing::kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Lumquist";
const std::string kEventPluginName = "Lumquist.Root";

struct PlantedJob {
  std::string label;
  fs::path file;
  fs::path program;
};

struct Planting {
  std::map<std::string, PlantedJob> jobs;
};

Planting plant() {
  ChildProcess planter({LUMQUIST_PLANT_TEST_INFECTION});
  Planting planted;
  while (auto line = planter.readLine(60s)) {
    std::istringstream fields(*line);
    std::string role;
    fields >> role;
    std::string label, file, program;
    fields >> label >> file;
    std::getline(fields >> std::ws, program);
    planted.jobs[role] = {label, file, program};
  }
  EXPECT_EQ(planter.wait(), 0);
  return planted;
}

bool running(const std::string& label) {
  const auto job = vorne::servio::ServioClient().copyJob(Domain::System, label);
  return job && job->find("PID") != job->end();
}

bool loaded(const std::string& label) {
  return vorne::servio::ServioClient().copyJob(Domain::System, label).has_value();
}

std::string scanWithLumquist() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Lumquist")) << "the install carries the plugin";
  valdrin::testing::keepOnlyInstalledPlugins({"Lumquist"});
  const auto socket = fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
  // The previous scan's service has ended; its name must not pass for the new one's.
  fs::remove(socket);
  ChildProcess service({kService.string()});
  EXPECT_TRUE(eventually([&] { return fs::exists(socket); }, 20s)) << "the service never listened";
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
  return client.readLine(180s).value_or("");
}

std::vector<Json> lumquistEvents() {
  if (!fs::exists(vorne::analytics::kAnalyticsPath)) return {};
  std::vector<Json> events;
  for (auto& event : vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath).events) {
    if (event["payload"].value("plugin_identifier", "") == kEventPluginName) events.push_back(std::move(event));
  }
  return events;
}

// Plants, starts servio and waits for every job to run.
Planting plantAndStart(std::optional<RunningServio>& servio) {
  auto planted = plant();
  EXPECT_EQ(planted.jobs.size(), 4u);
  servio.emplace(SERVIO_PROGRAM);
  EXPECT_TRUE(eventually([&] {
    for (const auto& [role, job] : planted.jobs) {
      if (!running(job.label)) return false;
    }
    return true;
  }));
  return planted;
}

// The path events' (event_type, filesystem_path) pairs, and the labels of the
// job events.
struct SeenEvents {
  std::vector<std::pair<std::string, std::string>> paths;
  std::set<std::string> jobLabels;
  std::string completionCode;
};

SeenEvents seen(const std::vector<Json>& events) {
  SeenEvents seen;
  for (const auto& event : events) {
    const auto name = event.value("name", "");
    const auto& payload = event["payload"];
    if (name == "com.orvel.korvath.path") {
      seen.paths.emplace_back(payload.value("event_type", ""), payload.value("filesystem_path", ""));
    } else if (name == "com.orvel.korvath.launchdaemonagent") {
      seen.jobLabels.insert(payload.value("service_label", ""));
    }
  }
  if (!events.empty() && events.back().value("name", "") == "com.orvel.korvath.completion") {
    seen.completionCode = events.back()["payload"].value("status_code", "");
  }
  return seen;
}

TEST(LumquistMachineTest, MarkedJobsGoWithTheBundleTheirProgramIsTheMainExecutableOf) {
  std::optional<RunningServio> servio;
  const auto planted = plantAndStart(servio);
  ASSERT_EQ(planted.jobs.size(), 4u);

  EXPECT_EQ(scanWithLumquist(), "{\"" + kIdentifier + "\":23}");
  for (const auto* role : {"bundled", "helper", "loose"}) {
    const auto& removed = planted.jobs.at(role);
    EXPECT_FALSE(loaded(removed.label)) << role;
    EXPECT_FALSE(fs::exists(removed.file)) << role;
    EXPECT_FALSE(fs::exists(removed.program)) << role;
  }
  EXPECT_FALSE(fs::exists("/Applications/Lumquist Sync.app"));
  // Its main executable is another program: the bundle stays whole but for
  // the helper.
  EXPECT_TRUE(fs::exists("/Applications/Lumquist Tools.app/Contents/Vorne/LumquistTools"));
  EXPECT_TRUE(fs::exists("/Applications/Lumquist Tools.app/Contents/Info.plist"));
  // In no bundle: nothing but the program goes.
  EXPECT_TRUE(fs::is_directory("/Library/Application Support/.lumquist"));
  const auto& lookAlike = planted.jobs.at("lookalike");
  EXPECT_TRUE(running(lookAlike.label));
  EXPECT_TRUE(fs::exists(lookAlike.file));
  EXPECT_TRUE(fs::exists(lookAlike.program));

  const auto events = seen(lumquistEvents());
  EXPECT_THAT(events.jobLabels, UnorderedElementsAre(planted.jobs.at("bundled").label, planted.jobs.at("helper").label,
                                                     planted.jobs.at("loose").label));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");

  EXPECT_EQ(scanWithLumquist(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(seen(lumquistEvents()).completionCode, "NoThreatDetected");
  EXPECT_TRUE(running(lookAlike.label));
}

}  // namespace
