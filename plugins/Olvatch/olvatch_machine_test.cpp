// Olvatch in a Vorne machine, run by the installed service: the planted
// daemons run under the built servio. The family's job (program path and
// rule) is removed with its program; the look-alikes that meet only one of
// the two conditions are left alone; the family's file is deleted at the
// size bound and only reported one byte past it. The bundle keeps the
// installed Olvatch alone, so the reply and the events are its own.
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

using valdrin::testing::seen;

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using vorne::servio::Domain;
using vorne::servio::testing::eventually;
using vorne::servio::testing::systemJobLoaded;
using vorne::servio::testing::systemJobRunning;
using vorne::servio::testing::RunningServio;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Olvatch";
const std::string kEventPluginName = "VORNE.OLVATCH.A.Root";

struct PlantedJob {
  std::string label;
  fs::path file;
  fs::path program;
};

struct Planting {
  std::map<std::string, PlantedJob> jobs;
  fs::path file;
};

Planting plant(const std::string& fileSize) {
  const auto printed = valdrin::testing::runPlanting({OLVATCH_PLANT_TEST_INFECTION, "--file-size", fileSize});
  EXPECT_EQ(printed.exitStatus, 0);
  Planting planted;
  for (const auto& [role, rest] : printed.items()) {
    if (role == "file") {
      planted.file = rest;
      continue;
    }
    const auto fields = valdrin::testing::splitWords(rest, 3);
    planted.jobs[role] = {fields[0], fields[1], fields[2]};
  }
  return planted;
}

std::string scanWithOlvatch() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Olvatch")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Olvatch"}, VALDRIN_TEST_CLIENT);
}

std::vector<Json> olvatchEvents() { return valdrin::testing::pluginEvents(kEventPluginName); }

// Plants with the family's file of `fileSize` bytes, starts servio and waits
// for every job to run.
Planting plantAndStart(const std::string& fileSize, std::optional<RunningServio>& servio) {
  auto planted = plant(fileSize);
  EXPECT_EQ(planted.jobs.size(), 3u);
  servio.emplace(SERVIO_PROGRAM);
  EXPECT_TRUE(eventually([&] {
    for (const auto& [role, job] : planted.jobs) {
      if (!systemJobRunning(job.label)) return false;
    }
    return true;
  }));
  return planted;
}

void expectOnlyTheFamilyJobRemoved(const Planting& planted) {
  const auto& family = planted.jobs.at("family");
  EXPECT_FALSE(systemJobLoaded(family.label));
  EXPECT_FALSE(fs::exists(family.file));
  EXPECT_FALSE(fs::exists(family.program));
  for (const auto* role : {"path-only", "rule-only"}) {
    const auto& kept = planted.jobs.at(role);
    EXPECT_TRUE(systemJobRunning(kept.label)) << role;
    EXPECT_TRUE(fs::exists(kept.file)) << role;
    EXPECT_TRUE(fs::exists(kept.program)) << role;
  }
}

TEST(OlvatchMachineTest, TheFamilyJobAndAFileAtTheBoundAreRemovedAndTheLookAlikesKept) {
  std::optional<RunningServio> servio;
  const auto planted = plantAndStart("32", servio);

  EXPECT_EQ(scanWithOlvatch(), "{\"" + kIdentifier + "\":23}");
  expectOnlyTheFamilyJobRemoved(planted);
  EXPECT_FALSE(fs::exists(planted.file));

  // A file at the bound matches both declarations: deleted, never reported.
  const auto events = seen(olvatchEvents());
  EXPECT_THAT(events.jobLabels, ElementsAre(planted.jobs.at("family").label));
  EXPECT_THAT(events.paths, Contains(Pair("path_delete", planted.jobs.at("family").program.string())));
  EXPECT_THAT(events.paths, Contains(Pair("path_delete", planted.file.string())));
  EXPECT_THAT(events.paths, Not(Contains(Pair("report", planted.file.string()))));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");

  EXPECT_EQ(scanWithOlvatch(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(seen(olvatchEvents()).completionCode, "NoThreatDetected");
}

TEST(OlvatchMachineTest, AFileOneBytePastTheBoundIsOnlyReported) {
  std::optional<RunningServio> servio;
  const auto planted = plantAndStart("33", servio);

  EXPECT_EQ(scanWithOlvatch(), "{\"" + kIdentifier + "\":23}");
  expectOnlyTheFamilyJobRemoved(planted);
  EXPECT_TRUE(fs::exists(planted.file));
  EXPECT_EQ(fs::file_size(planted.file), 33u);

  // Only its metadata is uploaded; the report-only match adds no status, so
  // the run ends as the job's removal.
  const auto events = seen(olvatchEvents());
  EXPECT_THAT(events.paths, Contains(Pair("report", planted.file.string())));
  EXPECT_THAT(events.paths, Not(Contains(Pair("path_delete", planted.file.string()))));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");
}

}  // namespace
