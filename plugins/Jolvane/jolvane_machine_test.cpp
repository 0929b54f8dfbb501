// Jolvane in a Vorne machine, run by the installed service: in root's
// application-support folder the marked files its removing search finds are
// deleted up to the size bound (exactly 20 MiB goes, one byte more stays) and
// three levels below the folder's children (four stay); the files its
// report-only search finds have only their metadata uploaded, unless they
// were deleted; an unmarked file, a link to a marked file and that file stay
// unreported. The bundle keeps the installed Jolvane alone, so the reply and
// the events are its own.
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
using ::testing::UnorderedElementsAreArray;
using valdrin::testing::seen;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Jolvane";

// Planted paths by role: "removed", "reported", "kept".
std::map<std::string, std::vector<fs::path>> plant() {
  const auto printed = valdrin::testing::runPlanting({JOLVANE_PLANT_TEST_INFECTION});
  EXPECT_EQ(printed.exitStatus, 0);
  std::map<std::string, std::vector<fs::path>> planted;
  for (const auto& [role, path] : printed.items()) planted[role].emplace_back(path);
  return planted;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scanWithJolvane() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Jolvane")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Jolvane"}, VALDRIN_TEST_CLIENT);
}

valdrin::testing::SeenEvents jolvaneEvents() { return seen(valdrin::testing::pluginEvents("Jolvane.Root")); }

TEST(JolvaneMachineTest, MarkedFilesWithinTheBoundsGoAndTheReportOnlyOnesAreUploaded) {
  auto planted = plant();
  ASSERT_EQ(planted["removed"].size(), 4u);
  ASSERT_EQ(planted["reported"].size(), 2u);
  ASSERT_EQ(planted["kept"].size(), 4u);

  EXPECT_EQ(scanWithJolvane(), "{\"" + kIdentifier + "\":23}");
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& path : planted["removed"]) {
    EXPECT_FALSE(present(path)) << path;
    expected.emplace_back("path_delete", path.string());
  }
  for (const auto& path : planted["reported"]) {
    EXPECT_TRUE(present(path)) << path;
    expected.emplace_back("report", path.string());
  }
  for (const auto& path : planted["kept"]) EXPECT_TRUE(present(path)) << path;
  const auto events = jolvaneEvents();
  EXPECT_THAT(events.paths, UnorderedElementsAreArray(expected));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");

  // What stays is only reported again: uploads add no status.
  EXPECT_EQ(scanWithJolvane(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(jolvaneEvents().completionCode, "NoThreatDetected");
}

}  // namespace
