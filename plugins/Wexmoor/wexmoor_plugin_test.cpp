// Wexmoor's work over the job doubles, with its own rules compiled and real
// files scanned and deleted in homes laid out in a temporary folder.
#include "plugins/Wexmoor/wexmoor_plugin.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/yara/yara_test_support.h"
#include "plugins/frame/testing/job_plugin_doubles.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::PlistJob;
using Code = ValdrinPluginCompletionStatus::Code;

// Holds the text that the WexmoorTestMarker rule finds; kClean lacks it, so the choice between the
// two decides between a removal and the two events.
constexpr const char* kMarked = "payload VALDRIN-TEST-MARKER-WEXMOOR-PAYLOAD-3b58 end\n";
constexpr const char* kClean = "payload without a marker\n";
constexpr const char* kRunner = "/opt/ValdrinTest Wexmoor/agent-runner";
constexpr const char* kSystemFolder = "/Library/LaunchAgents";

// Lays out three homes, root, avery and blair. The jobs, the path events and the hub share one
// journal, so the order of calls across them can be checked as a single list.
class WexmoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    homes.own = folder.path() + "/root";
    homes.accounts = {homes.own, folder.path() + "/avery", folder.path() + "/blair"};
  }
  // A file below the temporary folder.
  std::string lay(const std::string& relative, const char* content) {
    const auto path = folder.path() + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so it is closed and its content written out before the path is
    // returned.
    std::ofstream(path) << content;
    return path;
  }
  // An agent of the folder `plistFolder` running `program` with `arguments`.
  std::shared_ptr<PlistJob> agent(const std::string& plistFolder, vorne::Dictionary plist) {
    plist["Label"] = "com.valdrintest.wexmoor";
    auto job = std::make_shared<PlistJob>(journal, plist);
    // Only the path is set and no plist is written: cachesFoldersOf() looks at the folder's path
    // alone.
    job->plistEntry = ValdrinPluginAPIPath().getEntry(plistFolder + "/com.valdrintest.wexmoor.plist");
    return job;
  }
  std::shared_ptr<PlistJob> agent(const std::string& plistFolder, const std::string& firstArgument,
                                  const std::string& program = kRunner) {
    return agent(plistFolder, {{"ProgramArguments", vorne::Array{program, firstArgument}}});
  }

  testing::TemporaryFolder folder;
  // Declared before pathEvents and hub, which are built from it; members are initialised in the
  // order of declaration.
  dsl::testing::Journal journal = dsl::testing::newJournal();
  testing::JournalPathEvents pathEvents{journal};
  testing::JobPluginHub hub{journal};
  WexmoorPlugin plugin;
  WexmoorHomes homes;
};

// The entries follow the order of the actions scan() passes to remediate(): file, process, job,
// plist.
std::vector<std::string> removal(const std::string& file) {
  return {"path delete " + file, "killExecutable com.valdrintest.wexmoor", "unload com.valdrintest.wexmoor",
          "removePlist com.valdrintest.wexmoor"};
}

TEST_F(WexmoorTest, OnlyAFileInTheCachesOfTheAgentsUserIsScanned) {
  const auto rootFolder = folder.path() + "/root/Library/LaunchAgents";
  // Laid again before each case: a removal deletes its payload.
  const auto layAll = [&] {
    lay("avery/Library/Caches/com.w/payload", kMarked);
    lay("root/Library/Caches/payload", kMarked);
    lay("avery/Documents/payload", kMarked);
    lay("blair/Library/Caches/clean", kClean);
    // Starts with the same letters as "Library/Caches" but is another folder, so a plain text
    // prefix test would wrongly accept it.
    lay("avery/Library/CachesOld/payload", kMarked);
  };
  const auto averyPayload = folder.path() + "/avery/Library/Caches/com.w/payload";
  const auto rootPayload = folder.path() + "/root/Library/Caches/payload";
  const auto outside = folder.path() + "/avery/Documents/payload";
  const auto clean = folder.path() + "/blair/Library/Caches/clean";
  const auto sibling = folder.path() + "/avery/Library/CachesOld/payload";
  // The expected journal also tells the outcome: four entries for a removal, two for a clean file,
  // none for a job that was skipped.
  const struct {
    const char* name;
    std::shared_ptr<PlistJob> job;
    std::vector<std::string> journal;
  } cases[] = {
      {"a system agent, the payload in a user's caches", agent(kSystemFolder, averyPayload), removal(averyPayload)},
      {"root's own agent, the payload in root's caches", agent(rootFolder, rootPayload), removal(rootPayload)},
      {"root's own agent, the payload in another user's caches", agent(rootFolder, averyPayload), {}},
      {"a system agent, the payload outside the caches", agent(kSystemFolder, outside), {}},
      {"a folder whose name only starts like the caches", agent(kSystemFolder, sibling), {}},
      {"a clean file in the caches: two events", agent(kSystemFolder, clean),
       {"path report " + clean, "uploadMetadata com.valdrintest.wexmoor"}},
      {"an executable the expression does not match", agent(kSystemFolder, averyPayload, "/opt/other/agent-runner"),
       {}},
      {"a tilde is not expanded", agent(kSystemFolder, "~/Library/Caches/com.w/payload"), {}},
      {"a relative path", agent(kSystemFolder, "Library/Caches/com.w/payload"), {}},
      {"a path that leaves the caches", agent(kSystemFolder, folder.path() + "/avery/Library/Caches/../Documents/payload"),
       {}},
      {"no argument after the program", agent(kSystemFolder, {{"ProgramArguments", vorne::Array{kRunner}}}), {}},
      {"with a Program key the first argument is the list's first",
       agent(kSystemFolder, {{"Program", kRunner}, {"ProgramArguments", vorne::Array{averyPayload}}}),
       removal(averyPayload)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layAll();
    // Cleared after laying the files, so the journal holds just what this scan did.
    journal->clear();
    // A new plugin per case, since statusReports_ lives in the plugin and a removal in one case
    // could otherwise show in the next one's status.
    WexmoorPlugin run;
    hub.servioAPI->agents = {c.job};
    const auto status = run.scan(hub, wexmoorDetection(), homes);
    EXPECT_THAT(*journal, ElementsAreArray(c.journal));
    EXPECT_EQ(status.statusCode(), c.journal.size() == 4 ? Code::ThreatRemediated : Code::NoThreatDetected);
    if (c.journal.size() == 4) {
      // The first cause carries the job's label and the matching rule's name; [1/4] marks the
      // first of the four actions, the file's deletion.
      EXPECT_EQ(status.causedBy().front().description(),
                "Success - Service label: com.valdrintest.wexmoor reason: WexmoorTestMarker [1/4]");
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(clean));
}

TEST_F(WexmoorTest, OneTextStandsForBadRulesAndAFailedListing) {
  // A working scan would remove this agent, so the empty journal checked below shows that neither
  // failure got as far as handling a job.
  hub.servioAPI->agents = {agent(kSystemFolder, lay("avery/Library/Caches/payload", kMarked))};
  auto broken = wexmoorDetection();
  // A condition with no expression is a syntax error in YARA, so these rules do not compile.
  broken.ruleText = "rule broken { condition: }";
  for (const bool badRules : {true, false}) {
    SCOPED_TRACE(badRules ? "bad rules" : "failed listing");
    // One cause at a time: with bad rules the listing works, and with a failed listing the rules
    // are good.
    hub.servioAPI->failing = badRules ? dsl::testing::Failing{} : dsl::testing::Failing{"agents"};
    const auto status = plugin.scan(hub, badRules ? broken : wexmoorDetection(), homes);
    EXPECT_EQ(status.statusCode(), Code::Fail);
    EXPECT_EQ(status.description(), "Failed to initialize plugin");
  }
  EXPECT_THAT(*journal, IsEmpty());

  hub.root = false;
  // With the listing working and good rules, the root flag alone stops this scan. The plugin can
  // be used again because the failed scans returned before anything was added to its status
  // reports.
  hub.servioAPI->failing.clear();
  EXPECT_EQ(plugin.scan(hub, wexmoorDetection(), homes).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(*journal, IsEmpty());
}

}  // namespace
}  // namespace valdrin
