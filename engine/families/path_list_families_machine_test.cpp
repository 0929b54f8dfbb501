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

#include "engine/core/run/engine_run_parts.h"
#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"
#include "engine/families/DelvanthFamilyA/delvanth_family_a.h"
#include "engine/families/OvrendilFamilyA/ovrendil_family_a.h"
#include "engine/families/PemrotheFamilyA/pemrothe_family_a.h"
#include "engine/families/RuvastoA/ruvasto_a.h"
#include "engine/families/RuvastoB/ruvasto_b.h"
#include "engine/families/RuvastoC/ruvasto_c.h"
#include "engine/families/SulvanteFamilyA/sulvante_family_a.h"
#include "engine/families/TestFamilyA/test_family_a.h"
#include "engine/families/testing/engine_runs.h"
#include "engine/utilities/paths/path_text.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/console_user.h"
#include "tests/support/console_user_child.h"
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
// Plants every family for the run, runs it and checks what it left. The user
// run also gets TestFamilyA's job, which no run creates and so stays.
void plantAndRun(bool isRoot) {
  const uid_t writer = isRoot ? 0 : valdrin::testing::kConsoleUid;
  std::map<std::string, Planting> plantings;
  std::map<std::string, int> recordsBefore;
  std::vector<PlantedFamily> families(std::begin(kFamilies), std::end(kFamilies));
  if (!isRoot) families.push_back({"UVQ.Testing.A", TESTFAMILYA_PLANT_TEST_INFECTION});
  for (const auto& family : families) {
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

// Several of these families name fixed paths in system folders, which the
// root run deletes: the machine, installed product and all, ships nothing
// at any of them (for root and for the console user), so no file of ours
// or of the system can bear a malware name.
void expectNoListedPathOnTheMachine() {
  std::vector<std::unique_ptr<FileAndAgentFamily>> families;
  families.push_back(std::make_unique<RuvastoA>(true));
  families.push_back(std::make_unique<RuvastoB>(true));
  families.push_back(std::make_unique<RuvastoC>(true));
  families.push_back(std::make_unique<DantrevelFamilyA>(true));
  families.push_back(std::make_unique<PemrotheFamilyA>(true));
  families.push_back(std::make_unique<OvrendilFamilyA>(true));
  families.push_back(std::make_unique<SulvanteFamilyA>(true));
  families.push_back(std::make_unique<DelvanthFamilyA>(true));
  families.push_back(std::make_unique<TestFamilyA>(true));
  int listed = 0;
  for (const auto& family : families) {
    for (const auto* list : {&family->agentList(), &family->fileList()}) {
      for (const auto& entry : *list) {
        ++listed;
        const std::string path = withoutTrailingSlashes(entry.filePath());
        for (const char* home : {"/var/root", "/Users/avery"}) {
          const std::string expanded = path.starts_with("~/") ? home + path.substr(1) : path;
          EXPECT_FALSE(exists(expanded)) << family->familyName() << " names " << expanded;
        }
      }
    }
  }
  EXPECT_EQ(listed, 39);
}

TEST(PathListFamiliesMachine, EachRunRemovesItsOwnEntriesAndLeavesEveryLookAlike) {
  expectNoListedPathOnTheMachine();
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
  // Constructed, TestFamilyA removes its job like any family: a run of it
  // alone as the console user.
  const std::string job =
      "/Users/avery/Library/LaunchAgents/com.abc.123.c1e71c3d22039f57527c52d467e06612af4fdc9A.plist";
  ASSERT_TRUE(exists(job));
  const int before = testing::familyRecordCount("UVQ.Testing.A", valdrin::testing::kConsoleUid);
  EXPECT_EQ(valdrin::testing::answerAsConsoleUser([] {
              EngineRunParts parts;
              parts.makeFamilies = [](bool isRoot) {
                return std::vector<std::shared_ptr<MalwareFamily>>{std::make_shared<TestFamilyA>(isRoot)};
              };
              parts.heuristicA = [] {};
              parts.heuristicB = [] {};
              runRemovalEngine(false, parts);
              return std::string("ran");
            }),
            "ran");
  EXPECT_FALSE(exists(job));
  EXPECT_EQ(testing::familyRecordCount("UVQ.Testing.A", valdrin::testing::kConsoleUid), before + 1);
}

}  // namespace
}  // namespace valdrin::engine
