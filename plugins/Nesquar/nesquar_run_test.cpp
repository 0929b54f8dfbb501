// Whole runs of the plugin over the hub's doubles, the real rules and
// temporary folders: findings that share a target, the project folder's
// files (deleted, repaired, skipped as already repaired in any letter case,
// reported when nothing is bare, never written through a link), the root
// run that examines no project folder, and rules that do not compile.
#include "plugins/Nesquar/nesquar_plugin.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/files/path/plugin_file.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "plugins/Nesquar/handled_targets.h"
#include "plugins/Nesquar/testing/nesquar_test_support.h"

namespace valdrin::nesquar {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::valdrin::testing::TemporaryTree;
using Code = ValdrinPluginCompletionStatus::Code;
using testing::contentOf;
using testing::makeBundle;
using testing::NesquarHub;

// "<code> <description>" of every status the run recorded.
std::vector<std::string> statusesOf(NesquarPlugin& plugin) {
  std::vector<std::string> lines;
  for (const auto& status : plugin.statusReports().statuses) {
    lines.push_back(std::to_string(static_cast<int>(status.statusCode())) + " " + status.description());
  }
  return lines;
}

// Both overloads throw, so compiling the rules fails whichever of the two the run calls.
class ThrowingYara : public ValdrinPluginAPIYaraProtocol {
 public:
  std::weak_ptr<VDAPIHelpersProtocol> api() const override { return {}; }
  void setApi(std::weak_ptr<VDAPIHelpersProtocol>) override {}
  std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string&) override {
    throw std::runtime_error("does not compile");
  }
  std::shared_ptr<YaraMatcherProtocol> fromRuleString(const std::string&, const std::vector<YaraRuleVariable>&) override {
    throw std::runtime_error("does not compile");
  }
};

TEST(NesquarRunTest, RulesThatDoNotCompileEndTheRunBeforeTheInventory) {
  NesquarHub hub;
  hub.rules = std::make_shared<ThrowingYara>();
  NesquarPlugin plugin;
  const auto status = plugin.scan(hub);
  EXPECT_EQ(status.statusCode(), Code::Fail);
  EXPECT_EQ(status.description(), "Failed to initialize plugin");
  // An empty usersAsked shows that scan() gave up before it asked about any user.
  EXPECT_TRUE(hub.servioAPI->usersAsked.empty());
}

TEST(NesquarRunTest, EveryMatchingFileOfABundleIsAFindingAndTheBundleIsDeletedOnce) {
  TemporaryTree tree;
  // The executable is given empty content, so the matches must come from the two state files, one
  // of them in a subfolder.
  const auto bundle = makeBundle(tree, "Viewer.app", "com.example.viewer", "nqlauncher", "",
                                 {{"nqstate.dat", "NESQUAR-TEST-BUNDLE-STATE"},
                                  {"more/extra.txt", "NESQUAR-TEST-BUNDLE-STATE again"}});
  NesquarHub hub;
  const auto journal = dsl::testing::newJournal();
  const auto executable = std::make_shared<VDPluginFile>(bundle + "/Contents/Vorne/nqlauncher");
  // Two processes of one bundle: the bundle is returned twice; the second
  // time it is gone and passed over.
  for (const int pid : {4001, 4002}) {
    hub.processAPI->processes.push_back(
        std::make_shared<dsl::testing::JournalProcess>(journal, pid, "nqlauncher", false, executable));
  }
  // The process API of the double refuses to leave out platform processes.
  class PlatformFreeProcesses : public dsl::testing::ListedProcesses {
   public:
    std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool) override { return processes; }
  };
  // The list is copied from the hub's first double, so this has to come after the two processes
  // were added.
  auto processes = std::make_shared<PlatformFreeProcesses>();
  processes->processes = hub.processAPI->processes;
  hub.processAPI = processes;

  NesquarPlugin plugin;
  const auto status = plugin.scan(hub);

  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated) << status.description();
  const auto statuses = statusesOf(plugin);
  // Two matching files, found for each of two processes, give 2 x 2 = 4 lines. ASSERT ends the
  // test here on another count.
  ASSERT_EQ(statuses.size(), 4u);
  for (const auto& line : statuses) {
    EXPECT_THAT(line, ::testing::StartsWith("23 Success - Payload: Viewer.app reason: NesquarBundle_State ["));
  }
  EXPECT_FALSE(std::filesystem::exists(bundle));
}

// once() and removal() hand back a callable, and nothing runs until the trailing () calls it. The
// counters show which calls got through to the wrapped action.
TEST(HandledTargetsTest, OnlyASuccessIsRememberedAndADeletedFolderCoversWhatIsBelowIt) {
  HandledTargets handled;
  int unloads = 0;
  bool refuse = true;
  const auto unload = [&] {
    ++unloads;
    if (refuse) throw std::runtime_error("refused");
  };
  // The refused unload throws, so its key is not remembered and the next call tries again.
  EXPECT_ANY_THROW(handled.once("unload com.x", unload)());
  refuse = false;
  // The second real attempt succeeds. The call after it finds the key remembered and is skipped,
  // so unloads ends at 2, not 3.
  handled.once("unload com.x", unload)();
  handled.once("unload com.x", unload)();
  EXPECT_EQ(unloads, 2);

  int removals = 0;
  // /a/b is removed and counted, /a/b/c.plist lies below it and is skipped, and /a/bc merely
  // starts with the same letters, so it is counted too: 2 removals.
  handled.removal("/a/b", [&] { ++removals; })();
  handled.removal("/a/b/c.plist", [&] { ++removals; })();
  handled.removal("/a/bc", [&] { ++removals; })();
  EXPECT_EQ(removals, 2);
  EXPECT_TRUE(handled.deleted("/a/b/c"));
  // The comparison respects path components: /a/bc was deleted, yet /a/bcd is not below it.
  EXPECT_FALSE(handled.deleted("/a/bcd"));
}

class ProjectRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = tree.folder("Projects/Demo");
    tree.file("Projects/Demo/workspace.nqproj", "marker");
    // Project folders are examined in a user's run alone, so the fixture starts as one; the root
    // test sets this back to true.
    hub.root = false;
    hub.files->found = {project, tree.folder("Projects/NoMarker")};
  }
  std::string file(const std::string& name, const std::string& content) {
    return tree.file("Projects/Demo/" + name, content);
  }
  std::string name(const std::string& path, const std::string& rule) {
    return "Project: " + VDSanitizePath(path) + " reason: " + rule;
  }

  TemporaryTree tree;
  NesquarHub hub;
  std::string project;
};

TEST_F(ProjectRunTest, EachFileIsDeletedRepairedSkippedOrReportedAndASecondRunReportsOnlyWhatStayed) {
  const auto repair = file("src/repair.js", "start();\nnqinject07();\n");
  const auto done = file("src/done.js", "NQ_NEUTRALIZED_nqinject01();\n");
  const auto doneInOtherCase = file("src/done-case.js", "nq_neutralized_NQINJECT02();\n");
  // The rule matches this opening half but the repair's alternatives do not, so nothing counts as
  // bare and the nqphase line ends up in the error.
  const auto phase = file("src/phase.js", "nqinject05(\nnqphase-gamma marks it\n");
  const auto payload = file("bin/payload.bin", "NESQUAR-TEST-PAYLOAD");
  // Holds both the payload text and an injected call. The one status expected is the payload's,
  // and the file is deleted rather than repaired.
  const auto both = file("both.js", "NESQUAR-TEST-PAYLOAD nqinject03();");
  // 0xff 0xfe cannot begin UTF-8 text, so the file gets no status and must keep its bytes although
  // it holds an injected call.
  const auto notText = file("latin1.js", std::string("\xff\xfe nqinject06();", 17));
  const auto outside = tree.file("Elsewhere/shared.js", "nqinject04();\n");
  const auto link = tree.link("Projects/Demo/src/link.js", outside);

  NesquarPlugin first;
  const auto status = first.scan(hub);

  EXPECT_EQ(status.statusCode(), Code::ThreatPartiallyRemediated) << status.description();
  // Eight planted files give five lines: the two repaired earlier and the one that is not UTF-8
  // give none. The order of the lines is left open.
  EXPECT_THAT(statusesOf(first),
              UnorderedElementsAre(
                  "23 Success - " + name(payload, "NesquarPayload"),
                  "23 Success - " + name(both, "NesquarPayload"),
                  "23 Success - " + name(repair, "NesquarProjectInjection"),
                  "24 Failure - " + name(phase, "NesquarProjectInjection") +
                      " - Error: ProjectPhase([\"nqphase-gamma marks it\"])",
                  ::testing::StartsWith("24 Failure - " + name(link, "NesquarProjectInjection") + " - Error: ")
              ));
  EXPECT_EQ(contentOf(repair), "start();\nNQ_NEUTRALIZED_nqinject07();\n");
  EXPECT_EQ(contentOf(done), "NQ_NEUTRALIZED_nqinject01();\n");
  EXPECT_EQ(contentOf(doneInOtherCase), "nq_neutralized_NQINJECT02();\n");
  EXPECT_EQ(contentOf(outside), "nqinject04();\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(payload));
  EXPECT_FALSE(std::filesystem::exists(both));
  EXPECT_EQ(contentOf(notText), std::string("\xff\xfe nqinject06();", 17));
  EXPECT_TRUE(testing::folderAt(project)->isQuarantined());

  // A fresh plugin starts with no statuses. The deleted files are gone and repair.js now counts as
  // repaired, which leaves the two failures and turns the partial remediation into
  // FailedToRemediate.
  NesquarPlugin second;
  EXPECT_EQ(second.scan(hub).statusCode(), Code::FailedToRemediate);
  EXPECT_THAT(statusesOf(second),
              UnorderedElementsAre(
                  ::testing::StartsWith("24 Failure - " + name(phase, "NesquarProjectInjection")),
                  ::testing::StartsWith("24 Failure - " + name(link, "NesquarProjectInjection"))
              ));
}

TEST_F(ProjectRunTest, AMarkerOfAnotherUserIsNoProjectOfThisOne) {
  if (::getuid() != 0) GTEST_SKIP() << "giving the marker away needs root";
  // Changes the owner of the marker alone; the folder keeps its own, so the result hangs on who
  // owns the marker.
  ASSERT_EQ(::lchown((project + "/workspace.nqproj").c_str(), 12345, 12345), 0);
  const auto injected = file("src/app.js", "nqinject07();\n");
  NesquarPlugin plugin;
  EXPECT_EQ(plugin.scan(hub).statusCode(), Code::NoThreatDetected);
  EXPECT_EQ(contentOf(injected), "nqinject07();\n");
}

TEST_F(ProjectRunTest, ARootRunExaminesNoProjectFolder) {
  hub.root = true;
  const auto injected = file("src/app.js", "nqinject07();\n");
  NesquarPlugin plugin;
  EXPECT_EQ(plugin.scan(hub).statusCode(), Code::NoThreatDetected);
  // Finding nothing could also mean a search without results; zero searches shows that no folder
  // search was made at all.
  EXPECT_EQ(hub.files->searches, 0);
  EXPECT_EQ(contentOf(injected), "nqinject07();\n");
}

}  // namespace
}  // namespace valdrin::nesquar
