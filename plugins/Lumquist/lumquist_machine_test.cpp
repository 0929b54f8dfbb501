// Lumquist in a Vorne machine, run by the installed service: the planted
// daemons run under the built servio. Every job whose program carries the
// rule's marker is removed with its program; the bundle goes when that
// program is its main executable, or when that is marked too, so an
// unmarked program's bundle and a loose program's folder stay; the look-alike bundle is left alone. The bundle keeps the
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

#include "platform/json/json.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using vorne::servio::Domain;
using vorne::servio::testing::eventually;
using vorne::servio::testing::systemJobLoaded;
using vorne::servio::testing::systemJobRunning;
using vorne::servio::testing::RunningServio;
using valdrin::testing::seen;
using namespace std::chrono_literals;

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
  const auto printed = valdrin::testing::runPlanting({LUMQUIST_PLANT_TEST_INFECTION});
  EXPECT_EQ(printed.exitStatus, 0);
  Planting planted;
  for (const auto& [role, rest] : printed.items()) {
    const auto fields = valdrin::testing::splitWords(rest, 3);
    planted.jobs[role] = {fields[0], fields[1], fields[2]};
  }
  return planted;
}

std::string scanWithLumquist() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Lumquist")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Lumquist"}, VALDRIN_TEST_CLIENT);
}

std::vector<Json> lumquistEvents() { return valdrin::testing::pluginEvents(kEventPluginName); }

// Plants, starts servio and waits for every job to run.
Planting plantAndStart(std::optional<RunningServio>& servio) {
  auto planted = plant();
  EXPECT_EQ(planted.jobs.size(), 5u);
  servio.emplace(SERVIO_PROGRAM);
  EXPECT_TRUE(eventually([&] {
    for (const auto& [role, job] : planted.jobs) {
      if (!systemJobRunning(job.label)) return false;
    }
    return true;
  }));
  return planted;
}

TEST(LumquistMachineTest, MarkedJobsGoWithTheBundleTheirProgramIsTheMainExecutableOf) {
  std::optional<RunningServio> servio;
  const auto planted = plantAndStart(servio);
  ASSERT_EQ(planted.jobs.size(), 5u);

  EXPECT_EQ(scanWithLumquist(), "{\"" + kIdentifier + "\":23}");
  for (const auto* role : {"bundled", "helper", "suite-helper", "loose"}) {
    const auto& removed = planted.jobs.at(role);
    EXPECT_FALSE(systemJobLoaded(removed.label)) << role;
    EXPECT_FALSE(fs::exists(removed.file)) << role;
    EXPECT_FALSE(fs::exists(removed.program)) << role;
  }
  EXPECT_FALSE(fs::exists("/Applications/Lumquist Sync.app"));
  // Its main executable is another program: the bundle stays whole but for
  // the helper.
  EXPECT_TRUE(fs::exists("/Applications/Lumquist Tools.app/Contents/Vorne/LumquistTools"));
  EXPECT_TRUE(fs::exists("/Applications/Lumquist Tools.app/Contents/Info.plist"));
  // A helper whose bundle's main executable matches too: the bundle goes.
  EXPECT_FALSE(fs::exists("/Applications/Lumquist Suite.app"));
  // In no bundle: nothing but the program goes.
  EXPECT_TRUE(fs::is_directory("/Library/Application Support/.lumquist"));
  const auto& lookAlike = planted.jobs.at("lookalike");
  EXPECT_TRUE(systemJobRunning(lookAlike.label));
  EXPECT_TRUE(fs::exists(lookAlike.file));
  EXPECT_TRUE(fs::exists(lookAlike.program));

  const auto events = seen(lumquistEvents());
  EXPECT_THAT(events.jobLabels,
              UnorderedElementsAre(planted.jobs.at("bundled").label, planted.jobs.at("helper").label,
                                   planted.jobs.at("suite-helper").label, planted.jobs.at("loose").label));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");

  EXPECT_EQ(scanWithLumquist(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(seen(lumquistEvents()).completionCode, "NoThreatDetected");
  EXPECT_TRUE(systemJobRunning(lookAlike.label));
}

}  // namespace
