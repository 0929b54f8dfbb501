// Elmquar in a Vorne machine, run by the installed service: the planted
// test infection (testing/test_infection.h) is removed or reported as its
// declarations say, its look-alikes survive, the analytics sink holds an
// event for each, and a scan of the cleaned machine finds nothing.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/pathsanitizer/path_sanitizer.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

const fs::path kService = valdrin::testing::kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Elmquar";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

struct PlantedProcess {
  pid_t pid;
  std::string executable;
};

struct Planted {
  std::vector<std::string> removed, kept;
  std::vector<PlantedProcess> terminated, reported, spared;
};

Planted plant() {
  const auto printed = valdrin::testing::runPlanting({ELMQUAR_PLANT_TEST_INFECTION});
  EXPECT_EQ(printed.exitStatus, 0);
  Planted planted;
  for (const auto& [kind, rest] : printed.items()) {
    if (kind == "removed") planted.removed.push_back(rest);
    if (kind == "kept") planted.kept.push_back(rest);
    if (kind == "terminated" || kind == "reported" || kind == "spared") {
      const auto [pid, executable] = valdrin::testing::splitFirstWord(rest);
      PlantedProcess process{std::stoi(pid), executable};
      (kind == "terminated" ? planted.terminated : kind == "reported" ? planted.reported : planted.spared)
          .push_back(process);
    }
  }
  return planted;
}

// The installed service with the installed Elmquar alone in the bundle,
// kept for both scans of a test.
class InstalledService {
 public:
  InstalledService() {
    EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Elmquar")) << "the install carries the plugin";
    valdrin::testing::keepOnlyInstalledPlugins({"Elmquar"});
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
    const auto socket = fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
    EXPECT_TRUE(eventually([&] { return fs::exists(socket); })) << "the service never listened";
  }

  // A periodic standard scan; Elmquar's code in the reply (-1 when absent).
  int scan() {
    ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
    const auto line = client.readLine(180s).value_or("");
    const auto reply = vorne::json::Json::parse(line, nullptr, false);
    if (!reply.is_object() || !reply.contains(kIdentifier)) {
      ADD_FAILURE() << "no code of Elmquar in the reply " << line;
      return -1;
    }
    return reply[kIdentifier].get<int>();
  }

 private:
  std::unique_ptr<ChildProcess> service_;
};

// The payloads of Elmquar's analytics events of one name, in order (other
// installed plugins run in the same scan).
std::vector<vorne::json::Json> payloads(const char* name) {
  std::vector<vorne::json::Json> found;
  for (const auto& event : vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, name).events) {
    if (event["payload"].value("plugin_identifier", "") == "Elmquar.Root") found.push_back(event["payload"]);
  }
  return found;
}

std::vector<std::string> pathsWithAction(const std::string& action) {
  std::vector<std::string> paths;
  for (const auto& payload : payloads("com.orvel.korvath.path")) {
    if (payload.value("event_type", "") == action) paths.push_back(payload.value("filesystem_path", ""));
  }
  return paths;
}

// A process event sent without an action set carries none: it reports.
std::vector<std::string> processesWithAction(const std::string& action) {
  std::vector<std::string> executables;
  for (const auto& payload : payloads("com.orvel.korvath.process")) {
    if (payload.value("process_action", "report") == action) {
      executables.push_back(payload.value("process_executable_path", ""));
    }
  }
  return executables;
}

TEST(ElmquarMachineTest, PlantedInfectionIsRemovedLookAlikesSurviveAndASecondScanFindsNothing) {
  const auto planted = plant();
  ASSERT_EQ(planted.terminated.size(), 3u);
  ASSERT_EQ(planted.reported.size(), 1u);
  ASSERT_EQ(planted.spared.size(), 1u);

  InstalledService service;
  // Removals that all went through, with named processes only reported
  // alongside: the collator makes that ThreatRemediated.
  EXPECT_EQ(service.scan(), 23);

  for (const auto& process : planted.terminated) {
    EXPECT_TRUE(eventually([&] { return !running(process.pid); })) << process.executable << " still runs";
  }
  for (const auto& process : planted.reported) EXPECT_TRUE(running(process.pid)) << process.executable;
  for (const auto& process : planted.spared) EXPECT_TRUE(running(process.pid)) << process.executable;
  for (const auto& path : planted.removed) EXPECT_FALSE(present(path)) << path << " was not removed";
  for (const auto& path : planted.kept) EXPECT_TRUE(present(path)) << path << " was removed";

  const auto deleted = pathsWithAction("path_delete");
  for (const auto& path : planted.removed) EXPECT_THAT(deleted, Contains(vorne::sanitizePath(path))) << path;
  for (const auto& path : planted.kept) EXPECT_THAT(deleted, Not(Contains(vorne::sanitizePath(path)))) << path;
  const auto terminated = processesWithAction("terminate");
  const auto reported = processesWithAction("report");
  for (const auto& process : planted.terminated) {
    EXPECT_THAT(terminated, Contains(vorne::sanitizePath(process.executable)));
  }
  // The named, unsigned programs are reported whether or not they are ended
  // (the planter lists the named one that is ended last).
  EXPECT_THAT(reported, Contains(vorne::sanitizePath(planted.terminated[2].executable)));
  EXPECT_THAT(reported, Contains(vorne::sanitizePath(planted.reported[0].executable)));
  EXPECT_THAT(terminated, Not(Contains(vorne::sanitizePath(planted.reported[0].executable))));
  for (const auto& process : planted.spared) {
    EXPECT_THAT(terminated, Not(Contains(vorne::sanitizePath(process.executable))));
    EXPECT_THAT(reported, Not(Contains(vorne::sanitizePath(process.executable))));
  }
  auto completions = payloads("com.orvel.korvath.completion");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].value("status_code", ""), "ThreatRemediated");

  // The reported program is the user's to end; with it gone nothing is left.
  for (const auto& process : planted.reported) ::kill(process.pid, SIGKILL);
  for (const auto& process : planted.reported) {
    ASSERT_TRUE(eventually([&] { return !running(process.pid); }));
  }
  EXPECT_EQ(service.scan(), 20);
  completions = payloads("com.orvel.korvath.completion");
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].value("status_code", ""), "NoThreatDetected");
  for (const auto& process : planted.spared) EXPECT_TRUE(running(process.pid));
  for (const auto& path : planted.kept) EXPECT_TRUE(present(path)) << path;
}

}  // namespace
