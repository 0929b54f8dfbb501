// The engine's runs over the test infections of the families known only by
// their paths, in one Vorne machine under the built servio: every family
// planted for the root run, the root run, then planted again for the user
// run and the console user's run. Each run must remove exactly its own
// entries (what the plantings print "planted"), end the jobs it unloaded,
// leave every look-alike and the other run's entries ("kept"), and write one
// family record for each family it found. Among them: "/usr/sbin/muxd"
// (JQD10FamilyB) and JQD15FamilyA's root entries go only in the root run,
// and JQD10FamilyA, which lists no files, loses its agents alone.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/families/testing/engine_runs.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/console_user.h"
#include "tests/support/planting.h"

namespace valdrin::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace servio = vorne::servio::testing;
using valdrin::testing::Planting;

struct PlantedFamily {
  const char* detectionName;
  const char* planting;
};

const PlantedFamily kFamilies[] = {
    {"UVQ.JQD2.A", JQD2FAMILYA_PLANT_TEST_INFECTION},   {"UVQ.JQD1.A", JQD1FAMILYA_PLANT_TEST_INFECTION},
    {"UVQ.JQD1.B", JQD1FAMILYB_PLANT_TEST_INFECTION},   {"UVQ.JQD10.A", JQD10FAMILYA_PLANT_TEST_INFECTION},
    {"UVQ.JQD10.B", JQD10FAMILYB_PLANT_TEST_INFECTION}, {"UVQ.JQD11.A", JQD11FAMILYA_PLANT_TEST_INFECTION},
    {"UVQ.JQD15.A", JQD15FAMILYA_PLANT_TEST_INFECTION},
};

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// How many family records name `family`, written by `uid`; none before the
// machine's first record made the log.
// Plants every family for the run, runs it and checks what it left.
void plantAndRun(bool isRoot) {
  const uid_t writer = isRoot ? 0 : valdrin::testing::kConsoleUid;
  std::map<std::string, Planting> plantings;
  std::map<std::string, int> recordsBefore;
  for (const auto& family : kFamilies) {
    auto planting = valdrin::testing::runPlanting({family.planting, isRoot ? "root" : "user"});
    ASSERT_EQ(planting.exitStatus, 0) << family.planting;
    plantings[family.detectionName] = std::move(planting);
    recordsBefore[family.detectionName] = testing::familyRecordCount(family.detectionName, writer);
  }

  testing::runEngineInChild(isRoot);

  const char* run = isRoot ? "root run: " : "user run: ";
  for (const auto& [family, planting] : plantings) {
    for (const auto& path : planting.of("planted")) EXPECT_FALSE(exists(path)) << run << family << " left " << path;
    for (const auto& path : planting.of("kept")) EXPECT_TRUE(exists(path)) << run << family << " removed " << path;
    for (const auto& running : planting.of("running")) {
      const pid_t pid = std::stoi(valdrin::testing::splitFirstWord(running).first);
      EXPECT_TRUE(servio::eventually([pid] { return ::kill(pid, 0) != 0; }, 20s))
          << run << family << " left its job running: " << running;
    }
    const int expected = planting.of("planted").empty() ? 0 : 1;
    EXPECT_EQ(testing::familyRecordCount(family, writer) - recordsBefore[family], expected) << run << family << " records";
  }
}

TEST(PathListFamiliesMachine, EachRunRemovesItsOwnEntriesAndLeavesEveryLookAlike) {
  // The installed scheduler's jobs stay out: a scan of theirs would run the
  // engine beside the test's own runs.
  servio::takeOutJobFiles("com.orvel.Valdrin.");
  servio::installProgram(SERVIOCTL_PROGRAM, "/usr/bin/servioctl");
  servio::RunningServio running(SERVIO_PROGRAM);
  {
    SCOPED_TRACE("root run");
    plantAndRun(true);
  }
  {
    SCOPED_TRACE("user run");
    plantAndRun(false);
  }
}

}  // namespace
}  // namespace valdrin::engine
