/*
 * Checks the generic remediations on temporary folders, without a running servio. Most cases hand
 * shared remediations to a CycleCapture, whose run() gives back the recorded pairs and which also
 * keeps the file-action records and event reports, so one run can be compared in all three places.
 * The path list, the description texts and the domain choice are checked directly, the last two
 * from tables.
 */
#include "engine/core/remediation/remediation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/remediation/agent_domain.h"
#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/facts/accounts.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::CapturedReport;
using testing::CycleCapture;

using TempFolder = valdrin::testing::TemporaryTree;

TEST(AddPath, KeepsEachNonEmptyPathOnceWithoutLookingAtIt) {
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> listed;
  };
  // One slash and 4095 letters make a path of 4096 bytes; addPath neither measures nor shortens
  // it.
  const std::string longPath = "/" + std::string(4095, 'a');
  // In the third row "" is dropped, and the second "/a" is found in the list and ignored, which
  // leaves "/a", "/b" in the order of first mention. Paths are compared as plain bytes, so invalid
  // UTF-8 and a line feed are kept as they are, and "~" is not expanded at this stage.
  const std::vector<Case> cases = {
      {{""}, {}},
      {{"/a", "/a"}, {"/a"}},
      {{"/a", "", "/b", "/a"}, {"/a", "/b"}},
      {{longPath}, {longPath}},
      {{"/bad\xff\xfe"}, {"/bad\xff\xfe"}},
      {{"/line\nfeed"}, {"/line\nfeed"}},
      {{"~/x", "/nowhere/at/all"}, {"~/x", "/nowhere/at/all"}},
  };
  for (const auto& c : cases) {
    FileRemoval removal("UVQ.Test.A");
    for (const auto& path : c.added) removal.addPath(path);
    EXPECT_EQ(removal.filePathList(), c.listed);
    EXPECT_EQ(removal.hasPaths(), !c.listed.empty());
    // The list and the flag change together in addPath: an object that was given only "" still has
    // no work, and the engine skips it.
    EXPECT_EQ(removal.needsRemediation(), !c.listed.empty());
  }
}

TEST(RemediationAction, DescribesEachCaseWithItsStoredText) {
  // These are not the texts that recordAction receives: delete_ reads "Deleted" here, while a
  // FileRemoval records "Delete". They are compared letter for letter, because stored records
  // already carry them.
  const std::vector<std::pair<RemediationAction, std::string_view>> cases = {
      {RemediationAction::delete_, "Deleted"},
      {RemediationAction::deleteFailed, "Delete failed"},
      {RemediationAction::unload, "Agent unloaded"},
      {RemediationAction::unloadFailed, "Agent unload failed"},
      {RemediationAction::quarantine, "Quarantined"},
      {RemediationAction::quarantineFailed, "Quarntine failed"},
      {RemediationAction::log, "Log"},
      {RemediationAction::loggingFailed, "Logging failed"},
      {RemediationAction::disable, "Disable"},
      {RemediationAction::disableFailed, "DisableFailed"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(description(action), text);
}

TEST(FileRemoval, DeletesReportsAndRecordsEachPath) {
  TempFolder folder;
  const auto file = folder.file("payload.bin", "x");
  const auto tree = folder.root() + "/tree";
  folder.file("tree/inner/a", "x");
  const auto missing = folder.root() + "/missing";
  CycleCapture capture;
  auto removal = std::make_shared<FileRemoval>("UVQ.Test.A");
  for (const auto& path : {file, tree, missing}) removal->addPath(path);

  // The same object is listed twice but gives three pairs, not six: its first run clears the flag
  // and the second mention is skipped.
  EXPECT_THAT(capture.run({removal, removal}),
              ElementsAre(Pair(file, "Delete"), Pair(tree, "Delete"), Pair(missing, "Delete failed")));
  EXPECT_FALSE(removal->needsRemediation());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(tree));
  // The file-action records hold only the last part of each path, unlike the pairs above, which
  // hold the path in full.
  EXPECT_THAT(capture.fileActions(),
              ElementsAre(Pair("payload.bin", "Delete"), Pair("tree", "Delete"), Pair("missing", "Delete failed")));
  // The folder's report holds an entry for each item below it; a missing
  // path has no report.
  const auto reports = capture.reports();
  // One entry for payload.bin and three for the folder: tree, tree/inner and tree/inner/a.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], (CapturedReport{file, "file_removal", "succeeded", "UVQ.Test.A"}));
  for (const auto& report : reports) EXPECT_EQ(report.eventStatus, "succeeded");
}

TEST(FileRemoval, RemovesALinkAsALinkAndLeavesItsTarget) {
  TempFolder folder;
  const auto target = folder.file("kept/precious", "x");
  const auto link = folder.root() + "/link";
  std::filesystem::create_directory_symlink(folder.root() + "/kept", link);
  const auto folderWithLink = folder.root() + "/dir";
  std::filesystem::create_directories(folderWithLink);
  // The second link sits inside a folder that is deleted whole, so the walk through the folder is
  // tested as well as a link named directly.
  std::filesystem::create_symlink(target, folderWithLink + "/inner");
  CycleCapture capture;
  auto removal = std::make_shared<FileRemoval>("UVQ.Test.A");
  removal->addPath(link);
  removal->addPath(folderWithLink);

  EXPECT_THAT(capture.run({removal}), ElementsAre(Pair(link, "Delete"), Pair(folderWithLink, "Delete")));
  // symlink_status does not follow the link. Plain exists() would also be false for a link left
  // behind whose target had been deleted, and so would hide just the mistake this case looks for.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::is_regular_file(target));
}

TEST(FileRemoval, NeverTouchesAPathThatStaysRelative) {
  TempFolder folder;
  const auto cwd = std::filesystem::current_path();
  // The working folder is moved into the tree, and a folder literally called "~nosuchuser" is made
  // there, so that a deletion relative to the working folder would find a real file to destroy.
  std::filesystem::current_path(folder.root());
  std::filesystem::create_directories(folder.root() + "/~nosuchuser");
  folder.file("~nosuchuser/x", "x");
  CycleCapture capture;
  auto removal = std::make_shared<FileRemoval>("UVQ.Test.A");
  removal->addPath("~nosuchuser/x");
  removal->addPath("relative");
  const auto pairs = capture.run({removal});
  // The working folder belongs to the whole process, so it is put back before any expectation and
  // before the temporary tree goes away.
  std::filesystem::current_path(cwd);

  // Neither path starts with "/" after expansion, so removeReported gives up before it makes a
  // report or calls removeFile. The failure is still recorded, under the path as it was given.
  EXPECT_THAT(pairs, ElementsAre(Pair("~nosuchuser/x", "Delete failed"), Pair("relative", "Delete failed")));
  EXPECT_TRUE(std::filesystem::exists(folder.root() + "/~nosuchuser/x"));
  EXPECT_THAT(capture.reports(), IsEmpty());
}

TEST(AgentRemoval, DeletesAJobWhoseUnloadFails) {
  // Outside a Vorne machine there is no servio to ask: every unload fails.
  TempFolder folder;
  const auto plist = folder.file("com.test.agent.plist", "<plist/>");
  CycleCapture capture;
  auto removal = std::make_shared<AgentRemoval>("UVQ.Test.A");
  removal->addPath(plist);

  // The failed unload is recorded first and does not stop the deletion, so one plist leaves two
  // pairs.
  EXPECT_THAT(capture.run({removal}), ElementsAre(Pair(plist, "Unload failed"), Pair(plist, "Delete")));
  EXPECT_FALSE(std::filesystem::exists(plist));
  EXPECT_THAT(capture.fileActions(),
              ElementsAre(Pair("com.test.agent.plist", "Unload failed"), Pair("com.test.agent.plist", "Delete")));
}

TEST(AgentUserDomain, IsTheHomesOwnerInARootRunOnly) {
  const struct {
    std::string path;
    bool isRoot;
    bool user;
  } cases[] = {
      {"/Users/daemon/Library/LaunchAgents/a.plist", true, true},
      {"/Users/daemon/Library/LaunchAgents/a.plist", false, false},
      {"/Users/root/Library/LaunchAgents/a.plist", true, false},
      {"/Users/Shared/a.plist", true, false},
      {"/Users/no-such-user-0451/a.plist", true, false},
      {"/Users/daemon", true, false},
      {"/Library/LaunchAgents/a.plist", true, false},
      {"/Library/Users/daemon/a.plist", true, false},
  };
  const auto daemon = vorne::userNamed("daemon");
  // The table relies on this account; without it the first row could not hold.
  ASSERT_TRUE(daemon);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto user = agentUserDomain(c.path, c.isRoot);
    ASSERT_EQ(user.has_value(), c.user);
    if (user) {
      EXPECT_EQ(*user, daemon->uid);
    }
  }
}

TEST(FileLog, RecordsTheHomeForTildeAndTouchesNothing) {
  TempFolder folder;
  const auto file = folder.file("kept", "x");
  // The expected home is that of the effective user's account, not the HOME variable, which may
  // differ in a test run.
  const auto account = vorne::userWithID(::geteuid());
  ASSERT_TRUE(account);
  CycleCapture capture;
  auto log = std::make_shared<FileLog>("UVQ.Test.A");
  log->addPath(file);
  log->addPath("~/Library/thing");

  EXPECT_THAT(capture.run({log}),
              ElementsAre(Pair(file, "Log"), Pair(account->home + "/Library/thing", "Log")));
  // FileLog::remediate does not clear the flag, unlike the deleting remediations, so naming this
  // object twice in one run would log its paths twice.
  EXPECT_TRUE(log->needsRemediation());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_THAT(capture.reports(), IsEmpty());
}

TEST(FileQuarantine, DoesNothing) {
  FileQuarantine quarantine("UVQ.Test.A");
  EXPECT_FALSE(quarantine.needsRemediation());
  // Called directly, because the engine would pass over an object whose flag is not set.
  quarantine.remediate();
  EXPECT_THAT(quarantine.actionRecord(), IsEmpty());
  EXPECT_EQ(quarantine.malwareFamily(), "UVQ.Test.A");
}

}  // namespace
}  // namespace valdrin::engine
