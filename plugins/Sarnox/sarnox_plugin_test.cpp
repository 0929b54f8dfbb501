// Sarnox's work over the job doubles, with its own rules compiled and real
// executables scanned and deleted in a temporary folder.
#include "plugins/Sarnox/sarnox_plugin.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/yara/yara_test_support.h"
#include "plugins/frame/testing/job_plugin_doubles.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PlistJob;
using Code = ValdrinPluginCompletionStatus::Code;

// The marker text makes the rule named SarnoxTestMarker match. kClean must stay free of it, or the
// look-alike tests would never be reached.
constexpr const char* kMarked = "agent VALDRIN-TEST-MARKER-SARNOX-AGENT-7d20 end\n";
constexpr const char* kClean = "agent without a marker\n";
// Must match detection.agentPattern even at the end of a longer text, because the labels below put
// a prefix before it.
constexpr const char* kBeacon = "valdrintest-sarnox-beacon-1a2b";

class SarnoxTest : public ::testing::Test {
 protected:
  // Label and ProgramArguments are set last, so they replace such entries in `more`. Each job
  // writes to the fixture's one journal, which makes the order of calls across jobs checkable.
  std::shared_ptr<PlistJob> agent(const std::string& label, const std::string& program, vorne::Dictionary more = {}) {
    more["Label"] = label;
    more["ProgramArguments"] = vorne::Array{program};
    return std::make_shared<PlistJob>(journal, more);
  }
  std::string program(const std::string& name, const char* content) { return folder.write(name, content); }
  // One code per cause, in the order reported. A matched agent gives four: kill, unload, delete
  // executable, delete plist.
  std::vector<Code> codes(const ValdrinPluginCompletionStatus& status) {
    std::vector<Code> all;
    for (const auto& cause : status.causedBy()) all.push_back(cause.statusCode());
    return all;
  }

  testing::TemporaryFolder folder;
  // Declared before the hub, which is built from it: members are initialized in declaration order.
  dsl::testing::Journal journal = dsl::testing::newJournal();
  testing::JobPluginHub hub{journal};
  SarnoxPlugin plugin;
  const SarnoxDetection& detection = sarnoxDetection();
};

TEST_F(SarnoxTest, MatchingAgentsAreRemovedAndTheValueOrLabelLookAlikesOnlyReported) {
  // Taken from the table, so the plists carry whichever key scan() reads.
  const auto key = detection.agentValueKey;
  hub.servioAPI->userAgents["avery"] = {
      agent("com.valdrintest.plain", program("plain", kClean)),
      agent("com.valdrintest.value", program("value", kClean), {{key, kBeacon}}),
  };
  hub.servioAPI->userAgents["blair"] = {
      // A matching executable ends the tests for its job: its beacon label
      // sends no event.
      agent(std::string("com.") + kBeacon, program("marked", kMarked)),
      // A value that is no match, a number, or absent: the label decides.
      agent(std::string("com.label.") + kBeacon, program("label", kClean), {{key, "no beacon"}}),
      agent(std::string("com.number.") + kBeacon, program("number", kClean), {{key, 7}}),
      // The value matches: one event, whatever the label.
      agent(std::string("com.both.") + kBeacon, program("both", kClean), {{key, kBeacon}}),
      agent("com.valdrintest.missing", folder.path() + "/missing", {{key, "nothing"}}),
  };

  const auto status = plugin.scan(hub, detection, {"avery", "blair"});

  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
  const std::string marked = std::string("com.") + kBeacon;
  // The list is exact and ordered: all of avery's agents come before blair's. The plain agent and
  // the one with a missing executable leave no entry, since neither value nor label matches.
  // Killing processes goes through the executable, not the job, so it is not listed for the marked
  // agent.
  EXPECT_THAT(*journal,
              ElementsAre("uploadMetadata com.valdrintest.value", "unload " + marked,
                          "removeExecutableIfStill " + marked, "removePlist " + marked,
                          std::string("uploadMetadata com.label.") + kBeacon,
                          std::string("uploadMetadata com.number.") + kBeacon,
                          std::string("uploadMetadata com.both.") + kBeacon));
  // The first cause is the kill, the first of the four actions given to remediate(), hence [1/4].
  EXPECT_EQ(status.causedBy().front().description(),
            "Success - Service label: " + marked + " reason: SarnoxTestMarker [1/4]");
  EXPECT_FALSE(fs::exists(folder.path() + "/marked"));
  EXPECT_THAT(hub.servioAPI->usersAsked, ElementsAre("avery", "blair"));
}

TEST_F(SarnoxTest, AnExecutableSwappedAfterTheScanIsKeptAndItsRemovalFails) {
  const auto path = program("marked", kMarked);
  hub.servioAPI->userAgents["blair"] = {agent("com.valdrintest.swapped", path)};
  // Between the scan and the removal the path is given another file.
  hub.yaraAPI->afterScan = [&] {
    // The second file exists beside the scanned one before the rename, so it has an inode of its
    // own. After the rename the path leads to an item that differs from the pinned identity.
    const auto other = program("other", kClean);
    // A failed ASSERT leaves only this lambda; the test body would go on.
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  };

  const auto status = plugin.scan(hub, detection, {"blair"});

  EXPECT_EQ(status.statusCode(), Code::ThreatPartiallyRemediated);
  // The third action, deleting the executable, fails on the changed identity, yet the fourth still
  // removes the plist.
  EXPECT_THAT(codes(status), ElementsAre(Code::ThreatRemediated, Code::ThreatRemediated, Code::FailedToRemediate,
                                         Code::ThreatRemediated));
  EXPECT_TRUE(fs::exists(path)) << "the file put in its place stays";
}

// Lists every user's agents but those of "lost".
class OneUserUnlisted : public dsl::testing::JournalServio {
 public:
  // The throw reaches the catch inside scan()'s loop over users, so the loop moves on to the next
  // one.
  Jobs getLaunchAgents(const std::string& forUser) override {
    if (forUser == "lost") throw std::runtime_error("Could not locate home directory for user lost");
    return JournalServio::getLaunchAgents(forUser);
  }
};

TEST_F(SarnoxTest, AFailedListingLosesOnlyItsUserAndLongLabelsAreTestedWhole) {
  // Replaced before any agents are assigned, because userAgents belongs to the object being
  // swapped out.
  hub.servioAPI = std::make_shared<OneUserUnlisted>();
  // 65,536 characters, so in the second label the beacon starts at offset 65,536; a test that cut
  // the label at 64 KiB would miss it.
  const std::string longLabel(64 * 1024, 'a');
  hub.servioAPI->userAgents["blair"] = {agent(longLabel, program("long", kClean)),
                                        agent(longLabel + kBeacon, program("long-beacon", kClean))};

  // Neither an analytics event nor a failed listing changes the final status.
  EXPECT_EQ(plugin.scan(hub, detection, {"lost", "blair"}).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(*journal, ElementsAre("uploadMetadata " + longLabel + kBeacon));
}

TEST_F(SarnoxTest, NothingIsInspectedAsAUserAndBadRulesEndTheRun) {
  // This agent would be removed if either run reached it, which gives the empty journal at the end
  // its meaning.
  hub.servioAPI->userAgents["blair"] = {agent("com.valdrintest.marked", program("marked", kMarked))};
  hub.root = false;
  EXPECT_EQ(plugin.scan(hub, detection, {"blair"}).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(hub.servioAPI->usersAsked, IsEmpty());
  // The root check comes before the rules are compiled, not just before the listing.
  EXPECT_EQ(hub.yaraAPI->compilations, 0);

  hub.root = true;
  // A copy, because `detection` refers to the one table shared by the whole process.
  auto broken = detection;
  // A YARA condition needs an expression, so this does not compile.
  broken.ruleText = "rule broken { condition: }";
  const auto status = plugin.scan(hub, broken, {"blair"});
  EXPECT_EQ(status.statusCode(), Code::Fail);
  EXPECT_EQ(status.description(), "Failed to initialize plugin");
  // Compilation comes before the listing, so bad rules stop the run before a user is asked about.
  EXPECT_THAT(hub.servioAPI->usersAsked, IsEmpty());
  EXPECT_THAT(*journal, IsEmpty());
}

}  // namespace
}  // namespace valdrin
