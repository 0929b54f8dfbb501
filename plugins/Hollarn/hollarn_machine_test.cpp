// Hollarn in a Vorne machine, run by the installed service. The planted
// processes run in sessions of their own; Hollarn reports the one whose code
// carries the marker (once, though two of its code regions match), the one
// with the four libraries loaded, and the one that is both (once by each
// way), and kills nothing. Platform-signed, notarised and daemon-named marked
// code is not scanned, a marker in read-only data is not code, and three of
// the four libraries are not enough. The bundle keeps the installed Hollarn
// alone, so the reply and the events are its own.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/qrel/testing/test_support.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using valdrin::testing::seen;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Hollarn";

struct PlantedProcess {
  pid_t pid = -1;
  fs::path program;
};

std::map<std::string, PlantedProcess> plant() {
  const auto printed = valdrin::testing::runPlanting({HOLLARN_PLANT_TEST_INFECTION});
  EXPECT_EQ(printed.exitStatus, 0);
  std::map<std::string, PlantedProcess> planted;
  for (const auto& [role, rest] : printed.items()) {
    const auto [pid, program] = valdrin::testing::splitFirstWord(rest);
    planted[role] = PlantedProcess{static_cast<pid_t>(std::stol(pid)), program};
  }
  return planted;
}

// The process still runs the program it was started with.
bool stillRunning(const PlantedProcess& process) {
  std::error_code error;
  return ::kill(process.pid, 0) == 0 &&
         fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error) == process.program;
}

std::string scanWithHollarn() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Hollarn")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Hollarn"}, VALDRIN_TEST_CLIENT);
}

TEST(HollarnMachineTest, MarkedCodeAndTheFourLibrariesAreReportedAndNothingIsKilled) {
  const auto planted = plant();
  ASSERT_EQ(planted.size(), 8u);

  EXPECT_EQ(scanWithHollarn(), "{\"" + kIdentifier + "\":21}");
  for (const auto& [role, process] : planted) EXPECT_TRUE(stillRunning(process)) << role;
  const auto path = [&](const char* role) { return planted.at(role).program.string(); };
  const auto events = seen(valdrin::testing::pluginEvents("Hollarn.Root"));
  // One event per matching process from the memory scan, one per process the
  // library record matches. A process that only bears the symbol daemon's
  // name is scanned like any other.
  EXPECT_THAT(events.processPaths,
              UnorderedElementsAre(path("marked"), path("marked-libraries"), path("marked-libraries"),
                                   path("libraries"), path("symbol-daemon-impostor")));
  // Each process event reports its executable; nothing is deleted.
  const auto reported = [&](const char* role) { return std::pair<std::string, std::string>("report", path(role)); };
  EXPECT_THAT(events.paths,
              UnorderedElementsAre(reported("marked"), reported("marked-libraries"), reported("marked-libraries"),
                                   reported("libraries"), reported("symbol-daemon-impostor")));
  EXPECT_EQ(events.completionCode, "ThreatDetected");

  // Nothing was removed, so a second scan finds the same again.
  EXPECT_EQ(scanWithHollarn(), "{\"" + kIdentifier + "\":21}");
  for (const auto& [role, process] : planted) EXPECT_TRUE(stillRunning(process)) << role;
  EXPECT_EQ(seen(valdrin::testing::pluginEvents("Hollarn.Root")).processPaths.size(), 10u);
}

}  // namespace
