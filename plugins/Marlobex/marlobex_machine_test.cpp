// Marlobex in a Vorne machine, run by the installed service: the planted
// daemons run under the built servio; the one whose ad hoc signed program is
// revoked, and the one whose properly signed program's certificate is
// revoked, are stopped, unloaded and their job files removed, their programs
// kept; the look-alike, ad hoc signed but not revoked, is left alone. The bundle
// keeps the installed Marlobex alone, so the reply and the events are its own.
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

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
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using vorne::servio::Domain;
using vorne::servio::testing::eventually;
using vorne::servio::testing::systemJobLoaded;
using vorne::servio::testing::systemJobRunning;
using vorne::servio::testing::RunningServio;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Marlobex";
const std::string kEventPluginName = "Marlobex.Root";

struct PlantedJob {
  std::string label;
  fs::path file;
  fs::path program;
};

std::map<std::string, PlantedJob> plant() {
  const auto printed = valdrin::testing::runPlanting({MARLOBEX_PLANT_TEST_INFECTION, "--revoked-certificate"});
  EXPECT_EQ(printed.exitStatus, 0);
  std::map<std::string, PlantedJob> planted;
  for (const auto& [role, rest] : printed.items()) {
    const auto fields = valdrin::testing::splitWords(rest, 3);
    planted[role] = {fields[0], fields[1], fields[2]};
  }
  return planted;
}

// The job's process id while servio has it loaded and running.
std::optional<std::int64_t> runningPid(const std::string& label) {
  const auto job = vorne::servio::ServioClient().copyJob(Domain::System, label);
  if (!job) return std::nullopt;
  const auto pid = job->find("PID");
  if (pid == job->end()) return std::nullopt;
  return pid->second.asInt64();
}

std::string scanWithMarlobex() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Marlobex")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Marlobex"}, VALDRIN_TEST_CLIENT);
}

std::vector<Json> marlobexEvents() { return valdrin::testing::pluginEvents(kEventPluginName); }

TEST(MarlobexMachineTest, TheJobOfARevokedUntrustedProgramIsUnloadedAndItsProgramKept) {
  const auto planted = plant();
  ASSERT_EQ(planted.size(), 3u);
  const auto& revoked = planted.at("revoked");
  const auto& lookAlike = planted.at("lookalike");
  // Properly signed, its certificate revoked since: its signature no longer
  // validates, which is no better than none.
  const auto& revokedCertificate = planted.at("revoked-certificate");
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([&] {
    return runningPid(revoked.label) && runningPid(lookAlike.label) && runningPid(revokedCertificate.label);
  }));

  const auto reply = scanWithMarlobex();
  for (const auto* gone : {&revoked, &revokedCertificate}) {
    EXPECT_FALSE(systemJobLoaded(gone->label)) << gone->label;
    EXPECT_FALSE(fs::exists(gone->file)) << gone->label;
    EXPECT_TRUE(fs::exists(gone->program)) << "the program is left in place";
  }
  EXPECT_TRUE(runningPid(lookAlike.label).has_value());
  EXPECT_TRUE(fs::exists(lookAlike.file));
  EXPECT_TRUE(fs::exists(lookAlike.program));
  EXPECT_EQ(reply, "{\"" + kIdentifier + "\":23}");

  // The job's actions leave their events, all about the revoked job; its
  // program is never deleted; the completion comes last.
  const auto events = marlobexEvents();
  ASSERT_FALSE(events.empty());
  std::size_t jobEvents = 0;
  for (const auto& event : events) {
    const auto& payload = event["payload"];
    if (event.value("name", "") == "com.orvel.korvath.launchdaemonagent") {
      ++jobEvents;
      EXPECT_THAT(payload.value("service_label", ""), ::testing::AnyOf(revoked.label, revokedCertificate.label));
    }
    if (payload.value("event_type", "") == "path_delete") {
      EXPECT_NE(payload.value("filesystem_path", ""), revoked.program.string());
      EXPECT_NE(payload.value("filesystem_path", ""), revokedCertificate.program.string());
    }
  }
  EXPECT_GT(jobEvents, 0u);
  EXPECT_EQ(events.back().value("name", ""), "com.orvel.korvath.completion");
  EXPECT_EQ(events.back()["payload"]["status_code"], "ThreatRemediated");

  EXPECT_EQ(scanWithMarlobex(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(marlobexEvents().back()["payload"]["status_code"], "NoThreatDetected");
  EXPECT_TRUE(runningPid(lookAlike.label).has_value());
}

}  // namespace
