// Vantrel's work over the job doubles, with its own rules compiled and real
// executables scanned in a temporary folder.
#include "plugins/Vantrel/vantrel_plugin.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/yara/yara_test_support.h"
#include "platform/facts/accounts.h"
#include "plugins/frame/testing/job_plugin_doubles.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PlistJob;
using Code = ValdrinPluginCompletionStatus::Code;

// The marker sits between other words, so a match shows that the rule finds it anywhere in the
// file.
constexpr const char* kMarked = "program VALDRIN-TEST-MARKER-VANTREL-JOB-41c7 end\n";
constexpr const char* kClean = "program without a marker\n";

// Jobs write the actions done to them into one shared journal, so a test can check their order
// across several jobs. Programs are real files in a temporary folder, because the scan reads them.
class VantrelTest : public ::testing::Test {
 protected:
  std::shared_ptr<PlistJob> job(const std::string& label, vorne::Value runAtLoad, const std::string& program) {
    vorne::Dictionary plist = {{"Label", label}, {"Program", program}};
    // A null value leaves the key out altogether, which is how a test makes a job without
    // "RunAtLoad".
    if (!runAtLoad.isNull()) plist["RunAtLoad"] = runAtLoad;
    return std::make_shared<PlistJob>(journal, plist);
  }
  std::string program(const std::string& name, const char* content) { return folder.write(name, content); }
  std::vector<std::string> descriptions(const ValdrinPluginCompletionStatus& status) {
    std::vector<std::string> texts;
    for (const auto& cause : status.causedBy()) texts.push_back(cause.description());
    return texts;
  }

  testing::TemporaryFolder folder;
  // Must stay declared before the hub, which is initialised with it; members are constructed in
  // declaration order.
  dsl::testing::Journal journal = dsl::testing::newJournal();
  testing::JobPluginHub hub{journal};
  VantrelPlugin plugin;
};

// The strings "true" and "1" and an array holding true stay false: only the value's own type
// counts, and nothing is parsed or unwrapped.
TEST(VantrelRunAtLoad, OnlyATrueBooleanOrTheNumberOneConverts) {
  const struct {
    const char* name;
    vorne::Value value;
    bool candidate;
  } cases[] = {
      {"Boolean true", true, true},       {"Boolean false", false, false}, {"integer 1", 1, true},
      {"unsigned 1", 1u, true},           {"real 1.0", 1.0, true},         {"integer 0", 0, false},
      {"integer 2", 2, false},            {"real 0.5", 0.5, false},        {"string \"true\"", "true", false},
      {"string \"1\"", "1", false},       {"absent", vorne::Value(), false},
      {"an array", vorne::Array{true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(runsAtLoad(c.value), c.candidate) << c.name;
}

TEST_F(VantrelTest, AMatchingCandidateIsRemovedWithFourActionsAndTheRestAreLeft) {
  // Beside the marked job, each agent fails at a different step: the clean one at the match, the
  // string one at the flag despite its marked program, and the missing one at the scan.
  hub.servioAPI->agents = {job("com.valdrintest.marked", true, program("marked", kMarked)),
                           job("com.valdrintest.clean", true, program("clean", kClean)),
                           job("com.valdrintest.string", "true", program("string", kMarked)),
                           job("com.valdrintest.missing", 1, folder.path() + "/missing")};
  // Listed after the missing program, so its removal shows that a failed scan does not end the
  // loop. Its flag is the number 1, not a Boolean.
  hub.servioAPI->daemons = {job("com.valdrintest.daemon", 1, program("daemon", kMarked))};

  const auto status = plugin.scan(hub, vantrelRuleText());

  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
  // All four actions of one job come before the first of the next.
  EXPECT_THAT(*journal, ElementsAre("killExecutable com.valdrintest.marked", "removeExecutable com.valdrintest.marked",
                                    "unload com.valdrintest.marked", "removePlist com.valdrintest.marked",
                                    "killExecutable com.valdrintest.daemon", "removeExecutable com.valdrintest.daemon",
                                    "unload com.valdrintest.daemon", "removePlist com.valdrintest.daemon"));
  EXPECT_EQ(descriptions(status).front(), "Success - Service: com.valdrintest.marked reason: VantrelTestMarker [1/4]");
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/marked"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() + "/string"));  // a string never makes a candidate
  // Four jobs are candidates (marked, clean, missing and daemon), yet they share one compilation.
  EXPECT_EQ(hub.yaraAPI->compilations, 1);
}

TEST_F(VantrelTest, OnlyUnloadFailingGivesAPartialRemediation) {
  const auto marked = job("com.valdrintest.marked", true, program("marked", kMarked));
  // Makes just the third of the four actions fail.
  marked->failing = {"unload"};
  hub.servioAPI->agents = {marked};

  const auto status = plugin.scan(hub, vantrelRuleText());

  EXPECT_EQ(status.statusCode(), Code::ThreatPartiallyRemediated);
  std::vector<Code> codes;
  for (const auto& cause : status.causedBy()) codes.push_back(cause.statusCode());
  // The plist is still removed after the failed unload: a failing action does not stop those after
  // it.
  EXPECT_THAT(codes, ElementsAre(Code::ThreatRemediated, Code::ThreatRemediated, Code::FailedToRemediate,
                                 Code::ThreatRemediated));
}

TEST_F(VantrelTest, TheRulesAreCompiledOnlyWithACandidate) {
  // Works as a tripwire: compiling it fails, so a result other than Fail already shows that the
  // rules were not touched.
  const std::string badRule = "rule broken { condition: }";
  // All three programs carry the marker, so only their flags (a string, none, and 2) keep them
  // from being candidates.
  hub.servioAPI->agents = {job("com.valdrintest.string", "true", program("string", kMarked)),
                           job("com.valdrintest.absent", vorne::Value(), program("absent", kMarked)),
                           job("com.valdrintest.two", 2, program("two", kMarked))};
  EXPECT_EQ(plugin.scan(hub, badRule).statusCode(), Code::NoThreatDetected);
  EXPECT_EQ(hub.yaraAPI->compilations, 0);

  hub.servioAPI->agents.push_back(job("com.valdrintest.marked", true, program("marked", kMarked)));
  // A fresh object, as the collator belongs to the plugin and would carry over from the first
  // scan.
  VantrelPlugin again;
  const auto status = again.scan(hub, badRule);
  EXPECT_EQ(status.statusCode(), Code::Fail);
  EXPECT_EQ(status.description(), "Failed to load rules.");
  EXPECT_THAT(again.statusReports().statuses, IsEmpty());
  // The marked job was a candidate, but without rules no action reached it.
  EXPECT_THAT(*journal, IsEmpty());
}

TEST_F(VantrelTest, RootListsAgentsBeforeDaemonsAndAFailedListingOnlyLosesItsOwnJobs) {
  hub.servioAPI->agents = {job("com.valdrintest.agent", true, program("agent", kMarked))};
  hub.servioAPI->daemons = {job("com.valdrintest.daemon", true, program("daemon", kMarked))};
  // Collects anew at each call, so it sees the failures and the user set in between.
  auto labels = [&] {
    std::vector<std::string> names;
    for (const auto& listed : collectServioJobs(hub)) names.push_back(listed->label());
    return names;
  };
  EXPECT_THAT(labels(), ElementsAre("com.valdrintest.agent", "com.valdrintest.daemon"));
  hub.servioAPI->failing = {"agents"};
  EXPECT_THAT(labels(), ElementsAre("com.valdrintest.daemon"));
  // As root the listing by user name is never used, not even when the general one fails.
  EXPECT_THAT(hub.servioAPI->usersAsked, IsEmpty());

  // A user: that user's own agents only, none when they cannot be listed.
  hub.root = false;
  hub.servioAPI->failing.clear();
  // Stored under the same name the code asks for. The agents and daemons set above are still
  // there, so their absence below shows that a user's listing leaves them out.
  hub.servioAPI->userAgents[vorne::currentUserName()] = {job("com.valdrintest.own", true, program("own", kMarked))};
  EXPECT_THAT(labels(), ElementsAre("com.valdrintest.own"));
  hub.servioAPI->failing = {"user"};
  EXPECT_THAT(labels(), IsEmpty());
  // One entry for each of the two calls made as a user; the failing one was asked as well.
  EXPECT_THAT(hub.servioAPI->usersAsked, ElementsAre(vorne::currentUserName(), vorne::currentUserName()));
}

TEST_F(VantrelTest, AProgramLinkedToACleanProgramIsScannedThroughTheLinkAndKept) {
  const auto target = program("shell", kClean);
  const auto link = folder.path() + "/linked";
  std::filesystem::create_symlink(target, link);
  // The job names the link, not its target.
  hub.servioAPI->agents = {job("com.valdrintest.linked", true, link)};

  EXPECT_EQ(plugin.scan(hub, vantrelRuleText()).statusCode(), Code::NoThreatDetected);
  // Checks the link itself, which a plain exists() would follow to the target.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // One compilation proves that the job was a candidate, so the clean result comes from the scan
  // and not from the flag.
  EXPECT_EQ(hub.yaraAPI->compilations, 1);
}

}  // namespace
}  // namespace valdrin
