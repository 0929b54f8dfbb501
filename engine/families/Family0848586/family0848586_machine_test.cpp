// Family0848586 in a Vorne machine of a release before the profile service
// (10.13), where the whole machine's scan cannot go: its planting read back
// through the installed profiler, the engine's root run removing the profile
// through the installed profiles tool, a second root run and a user run
// finding nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/families/testing/engine_runs.h"
#include "platform/facts/os_version.h"
#include "tests/support/console_user.h"
#include "tests/support/planting.h"

namespace valdrin::engine {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFamily = "VORNE.0848586";

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(Family0848586Machine, TheRootRunRemovesTheMarkedProfileOnAnOlderRelease) {
  ASSERT_EQ(vorne::currentOSVersion(), (vorne::OSVersion{10, 13, 0}));
  const auto planting = valdrin::testing::runPlanting({FAMILY0848586_PLANT_TEST_INFECTION, "root"});
  ASSERT_EQ(planting.exitStatus, 0);
  ASSERT_FALSE(planting.of("planted").empty());

  testing::runEngineInChild(true, false);
  for (const auto& path : planting.of("planted")) EXPECT_FALSE(exists(path)) << "left " << path;
  for (const auto& path : planting.of("kept")) EXPECT_TRUE(exists(path)) << "removed " << path;
  EXPECT_EQ(testing::familyRecordCount(kFamily, 0), 1);

  testing::runEngineInChild(true, false);
  EXPECT_EQ(testing::familyRecordCount(kFamily, 0), 1) << "a second run found it again";

  // The user's run never looks, even at a profile laid again.
  const auto again = valdrin::testing::runPlanting({FAMILY0848586_PLANT_TEST_INFECTION, "user"});
  ASSERT_EQ(again.exitStatus, 0);
  testing::runEngineInChild(false, false);
  for (const auto& path : again.of("kept")) EXPECT_TRUE(exists(path)) << "the user run removed " << path;
  EXPECT_EQ(testing::familyRecordCount(kFamily, valdrin::testing::kConsoleUid), 0);
}

}  // namespace
}  // namespace valdrin::engine
