// Quelbin's passes over lists of a temporary folder: what each listed file,
// each job and each failure reports, in which order the passes run, and what
// stays on disk.
#include "plugins/Quelbin/quelbin_plugin.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/log/testing.h"
#include "plugins/frame/job_text.h"
#include "plugins/frame/testing/plugin_test_hub.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Code = ValdrinPluginCompletionStatus::Code;
using vorne::servio::RemoveOutcome;

// symlink_status() looks at the link itself, so a dangling link still counts as present.
bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

class QuelbinTest : public ::testing::Test {
 protected:
  QuelbinAPlugin plugin(QuelbinLists lists) { return QuelbinAPlugin(hub, std::move(lists)); }

  static std::vector<std::string> texts(QuelbinAPlugin& plugin) { return testing::statusTexts(plugin.statusReports()); }

  // Private messages are included because several of the plugin's lines, such as those about
  // deletions, are logged as private.
  std::vector<std::string> logged() const { return log.messages({.includePrivate = true}); }

  // A listed agent whose job file and executable lie in the tree.
  std::shared_ptr<ValdrinServioDaemonAgent> agent(const std::string& name, const std::string& executable) {
    // The label "com.valdrintest." + name is also the key under which a test sets the outcome of
    // unloading this job.
    const auto job = hub.daemonJob(tree.path("LaunchAgents/" + name + ".plist"),
                                   {{"Label", vorne::Value("com.valdrintest." + name)}, {"Program", vorne::Value(executable)}});
    hub.servioAPI->agents.push_back(job);
    return job;
  }

  // Statuses about executables use the entry's description, not its bare path, so the expected
  // text is taken from the same file API.
  std::string pathText(const std::string& path) const { return hub.files->getEntry(path)->description(); }

  // Members are destroyed in reverse order, so the capture is made before the tree and the hub and
  // outlasts both.
  vorne::log::testing::CapturedLog log;
  testing::TemporaryTree tree;
  testing::PluginTestHub hub;
};

// The refused file stands in the middle of the list, so the lines for the folder and the link
// after it show that a failure does not end the pass. The absent file yields no line: five entries
// give four statuses.
TEST_F(QuelbinTest, ListedFilesThatExistAreDeletedAndFailuresAreReportedWithTheirError) {
  const auto deleted = tree.file("a/deleted");
  const auto folder = tree.folder("a/folder");
  tree.file("a/folder/inside");
  const auto absent = tree.path("a/absent");
  const auto refused = tree.file("a/refused");
  const auto target = tree.file("outside/target");
  const auto link = tree.link("a/link", target);
  // The file API of the test hub refuses to delete this path, with the error text "deletion
  // refused".
  hub.files->undeletable = {refused};
  const std::vector<QuelbinFile> list = {{deleted}, {absent}, {refused}, {folder}, {link}};

  auto firstRun = plugin({list, {}, {}});
  firstRun.removeFirstFileList();
  EXPECT_THAT(texts(firstRun), ElementsAre("23 Deleted " + deleted,
                                           "24 Failed to delete " + refused + " with error: deletion refused",
                                           "23 Deleted " + folder, "23 Deleted " + link));
  EXPECT_FALSE(present(deleted));
  EXPECT_FALSE(present(folder));
  EXPECT_TRUE(present(refused));
  // The link goes, never what it points to.
  EXPECT_FALSE(present(link));
  EXPECT_TRUE(present(target));
  EXPECT_THAT(logged(), Contains("Failed to delete " + refused + ": deletion refused"));

  // The second list's log line leaves the error out; its status does not.
  auto secondRun = plugin({{}, {{refused}}, {}});
  secondRun.removeSecondFileList();
  EXPECT_THAT(texts(secondRun), ElementsAre("24 Failed to delete " + refused + " with error: deletion refused"));
  // Contains compares whole messages, so the first run's longer line with ": deletion refused"
  // cannot satisfy this.
  EXPECT_THAT(logged(), Contains("Failed to delete " + refused));
}

// All cases run in one pass, so a failure in one agent must leave the agents after it unaffected.
// The expected statuses are built in the order of the cases, 15 in all.
TEST_F(QuelbinTest, EachListedAgentIsUnloadedAndItsExecutableAndJobFileRemovedStepByStep) {
  // A default unload outcome means that the job was unloaded; the flags say which later step finds
  // its file missing or is refused.
  struct Case {
    std::string name;
    RemoveOutcome unload;
    bool executableGone = false;
    bool executableRefused = false;
    bool plistRefused = false;
  };
  // For example, "gone" yields a single status, "23 Removed" for its job file, since neither a job
  // that is not loaded nor a missing executable is reported. "stuckexe" yields three: unloaded,
  // executable refused, job file removed.
  const std::vector<Case> cases = {
      {"loaded", {}},
      {"notloaded", {RemoveOutcome::Kind::NotLoaded, "not loaded"}},
      {"refused", {RemoveOutcome::Kind::Denied, "not allowed"}},
      {"gone", {RemoveOutcome::Kind::NotLoaded, "not loaded"}, true},
      {"stuckexe", {}, false, true},
      {"stuckplist", {}, false, false, true},
  };
  std::vector<QuelbinFile> listed;
  std::vector<std::string> expected;
  std::vector<std::string> executables;
  for (const auto& c : cases) {
    const auto executable = tree.file("bin/" + c.name);
    const auto plist = tree.path("LaunchAgents/" + c.name + ".plist");
    if (c.executableRefused) hub.files->undeletable.insert(executable);
    if (c.plistRefused) hub.files->undeletable.insert(plist);
    agent(c.name, executable);
    // Deleted only after the job was made with this path, so the job still names an executable
    // that no longer exists.
    if (c.executableGone) fs::remove(executable);
    hub.manager->outcomes["com.valdrintest." + c.name] = c.unload;
    listed.push_back({plist});
    executables.push_back(executable);

    // The job text is the same for each agent, so the order of the statuses is what ties them to
    // their cases.
    const std::string job = kDaemonAgentJobText;
    if (c.unload.kind == RemoveOutcome::Kind::Removed) expected.push_back("23 Unloaded " + job);
    if (c.unload.kind == RemoveOutcome::Kind::Denied) {
      // The label is written out because "refused" is the only case whose unloading is denied;
      // another such case would need its own label here.
      expected.push_back("24 Failed to unload " + job + " with error: Error unloading job com.valdrintest.refused: not allowed");
    }
    if (c.executableRefused) {
      expected.push_back("24 Failed to remove " + pathText(executable) + " with error: deletion refused");
    } else if (!c.executableGone) {
      expected.push_back("23 Removed executable " + pathText(executable));
    }
    expected.push_back(c.plistRefused ? "24 Failed to remove " + job + " with error: deletion refused"
                                      : "23 Removed " + job);
  }
  // An agent whose job file is not listed is not touched.
  const auto otherExecutable = tree.file("bin/other");
  agent("other", otherExecutable);

  auto run = plugin({{}, {}, listed});
  run.removeLaunchAgents();
  EXPECT_THAT(texts(run), ElementsAreArray(expected));
  EXPECT_TRUE(present(otherExecutable));
  EXPECT_TRUE(present(tree.path("LaunchAgents/other.plist")));
  EXPECT_TRUE(present(tree.path("LaunchAgents/stuckplist.plist")));
  // The indexes follow the order of the cases: 0 is "loaded", 3 is "gone" and 4 is "stuckexe".
  // Reordering the table means changing them.
  EXPECT_TRUE(present(executables[4]));
  EXPECT_FALSE(present(executables[0]));
  EXPECT_THAT(logged(), Contains("Unable to remove executable " + pathText(executables[3])));
  EXPECT_THAT(logged(), Contains("Unable to unload " + std::string(kDaemonAgentJobText)));
}

TEST_F(QuelbinTest, OnlyJobsWhoseJobFileIsExactlyAListedPathMatch) {
  const auto executable = tree.file("bin/x");
  const auto job = agent("x", executable);
  // A job without a job file comes first, so the match must pass over it and still reach the next
  // job.
  const auto madeByHand = std::make_shared<dsl::testing::JournalJob>(dsl::testing::newJournal(), "by-hand");
  const auto path = tree.path("LaunchAgents/x.plist");
  const ValdrinPluginServioAPIProtocol::Jobs jobs = {madeByHand, job};
  EXPECT_THAT(matchingAgents(jobs, {path}), ElementsAre(job));
  // A trailing slash or a different letter case is enough to miss: paths are compared as text, not
  // by the file they lead to.
  EXPECT_THAT(matchingAgents(jobs, {path + "/"}), IsEmpty());
  EXPECT_THAT(matchingAgents(jobs, {tree.path("LaunchAgents/X.plist")}), IsEmpty());
}

// If the second list ran before the agents, the shared executable would show up as "Deleted"
// instead of "Removed executable", and the exact list of statuses would not match.
TEST_F(QuelbinTest, TheRunTakesTheFirstListThenTheAgentsThenTheSecondList) {
  const auto first = tree.file("first");
  const auto executable = tree.file("agent-executable");
  const auto second = tree.file("second");
  agent("a", executable);
  // The second list names the agent's executable too: removed with the
  // agent, it is gone when that list comes.
  auto run = plugin({{{first}}, {{executable}, {second}}, {{tree.path("LaunchAgents/a.plist")}}});
  const auto status = run.run({}, hub, std::nullopt);
  const std::string job = kDaemonAgentJobText;
  EXPECT_THAT(texts(run), ElementsAre("23 Deleted " + first, "23 Unloaded " + job,
                                      "23 Removed executable " + pathText(executable), "23 Removed " + job,
                                      "23 Deleted " + second));
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
  EXPECT_THAT(logged(), Contains("Starting " + run.name() + " remediation"));
}

TEST_F(QuelbinTest, AnUnreadableAgentListFailsThatPassAndTheSecondListIsStillProcessed) {
  const auto first = tree.file("first");
  const auto second = tree.file("second");
  // Makes the request for the launch agents fail, so the listed job file is not even compared.
  hub.servioAPI->failing.insert("agents");
  auto run = plugin({{{first}}, {{second}}, {{tree.path("LaunchAgents/a.plist")}}});
  const auto status = run.run({}, hub, std::nullopt);
  EXPECT_THAT(texts(run), ElementsAre("23 Deleted " + first, "24 Failed to read agents", "23 Deleted " + second));
  // Two successes around one failure add up to a partial result, not to a failed one.
  EXPECT_EQ(status.statusCode(), Code::ThreatPartiallyRemediated);
  EXPECT_THAT(logged(), Contains("Failed to read agents"));
}

// An agent does exist here but is not listed, so the run reads and compares jobs and still ends
// with no statuses, which gives NoThreatDetected.
TEST_F(QuelbinTest, NothingListedPresentReportsNothing) {
  agent("unlisted", tree.file("bin/unlisted"));
  auto run = plugin({{{tree.path("none")}}, {{tree.path("none2")}}, {{tree.path("LaunchAgents/none.plist")}}});
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(run.statusReports().statuses, IsEmpty());
}

// The counts catch an entry dropped from a list or added to it by mistake. The prefix test
// requires an absolute path or one in the home folder, so a path that depends on the working
// directory fails, and the message names it.
TEST(QuelbinTableTest, TheTableHoldsNineSixAndEighteenPaths) {
  EXPECT_EQ(firstDeletionList().size(), 9u);
  EXPECT_EQ(secondDeletionList().size(), 6u);
  EXPECT_EQ(agentPlistList().size(), 18u);
  for (const auto* list : {&firstDeletionList(), &secondDeletionList(), &agentPlistList()}) {
    for (const auto& file : *list) EXPECT_TRUE(file.path.starts_with("/") || file.path.starts_with("~/")) << file.path;
  }
}

}  // namespace
}  // namespace valdrin
