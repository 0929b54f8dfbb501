// JQD2FamilyB over a base folder and agent plists in a temporary folder.
#include "engine/families/JQD2FamilyB/jqd2_family_b.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/logging/engine_log.h"
#include "engine/core/testing/scripted_family.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using testing::describedRemovals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using valdrin::testing::TemporaryTree;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
namespace fs = std::filesystem;

// Gives each test its own temporary home and agent folder. The family is built on those paths, so
// the real user's library is not examined.
class JQD2FamilyBCheck : public ::testing::Test {
 protected:
  JQD2FamilyBCheck() { setRunningAsRoot(false); }

  // An absolute path, so the expansion of "~" in the check has nothing to replace.
  std::string base() const { return tree.path("home/Library/Assistants/.local"); }
  std::string agent(const std::string& name, const Array& arguments) const {
    return tree.file("agents/" + name,
                     vorne::writeXmlPropertyList(Value(Dictionary{{"Label", name}, {"ProgramArguments", arguments}})));
  }
  // The folder name is captured by value because the query outlives this call. Plists are loaded
  // anew at each check, so a test may change them between checks.
  JQD2FamilyB family(bool isRoot = false) const {
    const auto agents = tree.path("agents");
    return JQD2FamilyB(isRoot, base(), [agents] { return PlistStore::loadPlists({agents}); });
  }

  TemporaryTree tree;
};

TEST_F(JQD2FamilyBCheck, RemovesTheListedFoldersDirectlyBelowTheBase) {
  tree.folder("home/Library/Assistants/.local/.com.orvel.erx");
  // A plain file under a listed name counts too: the check looks at the name, not the kind of
  // item.
  tree.file("home/Library/Assistants/.local/.localized", "x");
  tree.folder("home/Library/Assistants/.local/other/.com.orvel.erx");
  // Starts with a listed name but is one letter longer, which shows that names are compared whole.
  tree.file("home/Library/Assistants/.local/.com.orvel.kshdx", "x");
  const auto found = family().secondaryCheck();
  ASSERT_EQ(found.size(), 2u);
  // Two hits, yet one object: the pointers are equal, and that object describes both paths.
  EXPECT_EQ(found[0], found[1]);
  EXPECT_THAT(describedRemovals({found[0]}),
              ElementsAre("files " + base() + "/.com.orvel.erx " + base() + "/.localized"));
  EXPECT_THAT(family(true).secondaryCheck(), IsEmpty()) << "the root run";
}

// Each row writes one agent with the given arguments and states whether the check must report it.
// The rows vary one part of the path at a time: executable, folder, depth and the spelling of the
// base.
TEST_F(JQD2FamilyBCheck, RemovesAgentsStartingAListedExecutableInAListedFolder) {
  // The base must exist before agents are looked at; otherwise the rows expecting a hit would
  // fail.
  tree.folder("home/Library/Assistants/.local");
  struct Case {
    const char* what;
    Array arguments;
    bool found;
  } cases[] = {
      {"base/.com.orvel.sksh/servio", {base() + "/.com.orvel.sksh/servio", "-d"}, true},
      {"the second route", {base() + "/.com.orvel.updater/route"}, true},
      {"an unlisted executable", {base() + "/.com.orvel.sksh/other"}, false},
      {"an unlisted folder", {base() + "/.com.orvel.other/servio"}, false},
      {"a folder one level deeper", {base() + "/x/.com.orvel.sksh/servio"}, false},
      {"the home as \"~\"", {"~/Library/Assistants/.local/.com.orvel.sksh/servio"}, false},
      {"two components", {".com.orvel.kshd/kshd"}, false},
      {"no arguments", {}, false},
      {"numbers", {1, 2}, false},
  };
  for (const auto& c : cases) {
    // Clears the plist of the previous row, so that a result can come only from the current one.
    fs::remove_all(tree.path("agents"));
    const auto plist = agent("job.plist", c.arguments);
    const auto found = describedRemovals(family().secondaryCheck());
    if (c.found) {
      EXPECT_THAT(found, ElementsAre("agents " + plist)) << c.what;
    } else {
      EXPECT_THAT(found, IsEmpty()) << c.what;
    }
  }
  // A path that does not match does not stop the scan.
  fs::remove_all(tree.path("agents"));
  // Too short to match, and placed beside two agents that do, which must still be found.
  agent("a.plist", {".com.orvel.kshd/kshd"});
  const auto second = agent("b.plist", {base() + "/.com.orvel.kshd/kshd"});
  const auto third = agent("c.plist", {base() + "/.localized/qas"});
  const auto found = family().secondaryCheck();
  // One entry per matching agent; the first already describes both plists because the entries
  // share one object.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_THAT(describedRemovals({found[0]}), ElementsAre("agents " + second + " " + third));
}

// The agent's path would match if the base were there, so the empty result comes from the early
// return.
TEST_F(JQD2FamilyBCheck, WithoutTheBaseNoAgentIsExamined) {
  agent("job.plist", {base() + "/.com.orvel.sksh/servio"});
  EXPECT_THAT(family().secondaryCheck(), IsEmpty());
}

// A link is removed as that link: what it names stays.
TEST_F(JQD2FamilyBCheck, RemovesLinksAsLinks) {
  // Stands for data of the user's that a listed name merely points to.
  const auto outside = tree.folder("outside");
  tree.file("outside/keep", "x");
  tree.folder("home/Library/Assistants/.local");
  fs::create_directory_symlink(outside, base() + "/.com.orvel.fsg");
  // A link to itself cannot be resolved; the listing has to get past it and still report the
  // listed link.
  fs::create_symlink(base() + "/loop", base() + "/loop");
  testing::CycleCapture cycle;
  // Runs the removals for real, since the test is about what remains on disk.
  cycle.run(family().secondaryCheck());
  // symlink_status looks at the link itself; a plain exists would follow it and answer for the
  // folder outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base() + "/.com.orvel.fsg")));
  EXPECT_TRUE(fs::exists(outside + "/keep"));

  // A base that is a link goes as that link, not what the folder it names holds.
  fs::remove_all(tree.path("home/Library/Assistants"));
  // A listed name behind the link is needed, as the base is reported only when such an item is
  // found in it.
  tree.folder("elsewhere/.com.orvel.erx");
  // Creates only the parent, leaving the base's own name free for the link.
  fs::create_directories(tree.path("home/Library/Assistants"));
  fs::create_directory_symlink(tree.path("elsewhere"), base());
  const auto found = family().secondaryCheck();
  // The path reported is the base, not the item below it, which would lead through the link into
  // the other folder.
  EXPECT_THAT(describedRemovals(found), ElementsAre("files " + base()));
  testing::CycleCapture().run(found);
  EXPECT_FALSE(fs::exists(fs::symlink_status(base())));
  EXPECT_TRUE(fs::exists(tree.path("elsewhere/.com.orvel.erx")));
}

// One listed folder among 100000 unlisted files must be the only thing reported.
TEST_F(JQD2FamilyBCheck, ABaseOfManyEntries) {
  tree.folder("home/Library/Assistants/.local");
  // Each stream is a temporary closed at the end of its statement, so open files do not pile up.
  for (int i = 0; i < 100000; ++i) std::ofstream(base() + "/f" + std::to_string(i));
  tree.folder("home/Library/Assistants/.local/.com.orvel.ulk");
  EXPECT_THAT(describedRemovals(family().secondaryCheck()), ElementsAre("files " + base() + "/.com.orvel.ulk"));
}

}  // namespace
}  // namespace valdrin::engine
