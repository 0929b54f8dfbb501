// Ivrenth in a Vorne machine, run by the installed service: the family's file
// at its fixed place and the files its metadata query finds go only when
// they carry the rule's marker; the files at its two other places go
// whatever they hold; an unmarked file and a link the query finds stay, and
// so does the link's marked target. The bundle keeps the installed Ivrenth
// alone, so the reply and the events are its own.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pathsanitizer/path_sanitizer.h"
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

const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Ivrenth";

struct Planting {
  std::vector<fs::path> removed;
  std::vector<fs::path> kept;
};

Planting plant(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), IVRENTH_PLANT_TEST_INFECTION);
  const auto printed = valdrin::testing::runPlanting(arguments);
  EXPECT_EQ(printed.exitStatus, 0);
  Planting planted;
  for (const auto& [role, path] : printed.items()) (role == "removed" ? planted.removed : planted.kept).emplace_back(path);
  return planted;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string scanWithIvrenth() {
  EXPECT_TRUE(fs::exists(valdrin::testing::kInstalledPluginFolder / "Ivrenth")) << "the install carries the plugin";
  return valdrin::testing::scanWithInstalledPlugins({"Ivrenth"}, VALDRIN_TEST_CLIENT);
}

valdrin::testing::SeenEvents ivrenthEvents() { return seen(valdrin::testing::pluginEvents("Ivrenth.Root")); }

// Scans twice: the first removes exactly what was planted to go, each with
// its deletion event (paths in homes as the analytics sanitise them), and
// touches nothing else; the second finds nothing.
void expectRemovedOnceAndKept(const Planting& planted) {
  ASSERT_FALSE(planted.removed.empty());
  EXPECT_EQ(scanWithIvrenth(), "{\"" + kIdentifier + "\":23}");
  std::vector<std::pair<std::string, std::string>> deletions;
  for (const auto& path : planted.removed) {
    EXPECT_FALSE(present(path)) << path;
    deletions.emplace_back("path_delete", vorne::sanitizePath(path.string()));
  }
  for (const auto& path : planted.kept) EXPECT_TRUE(present(path)) << path;
  const auto events = ivrenthEvents();
  EXPECT_THAT(events.paths, UnorderedElementsAreArray(deletions));
  EXPECT_EQ(events.completionCode, "ThreatRemediated");

  EXPECT_EQ(scanWithIvrenth(), "{\"" + kIdentifier + "\":20}");
  EXPECT_EQ(ivrenthEvents().completionCode, "NoThreatDetected");
  for (const auto& path : planted.kept) EXPECT_TRUE(present(path)) << path;
}

TEST(IvrenthMachineTest, MarkedFilesAndTheUncheckedPlacesGoAndTheRestStays) {
  const auto planted = plant({});
  ASSERT_EQ(planted.removed.size(), 5u);
  ASSERT_EQ(planted.kept.size(), 3u);
  expectRemovedOnceAndKept(planted);
}

TEST(IvrenthMachineTest, AnUnmarkedFileAtTheCheckedPlaceStaysUnreported) {
  const auto planted = plant({"--unmarked-first"});
  ASSERT_EQ(planted.removed.size(), 4u);
  ASSERT_EQ(planted.kept.size(), 4u);
  expectRemovedOnceAndKept(planted);
}

}  // namespace
