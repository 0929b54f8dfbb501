// QuelbinFamilyD's check over a home and an applications folder laid out in
// a temporary folder.
#include "engine/families/QuelbinFamilyD/quelbin_family_d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A home and an applications folder in a temporary folder.
struct Layout {
  // The "/" at the end is needed because secondaryCheck() appends the name directly to the
  // applications root: without it, "Player" would be looked for at "ApplicationsPlayer".
  QuelbinFamilyD family(bool isRoot = false) const {
    return QuelbinFamilyD(isRoot, tree_.path("home"), tree_.folder("Applications") + "/");
  }
  std::string agents() const { return tree_.path("home/Library/LaunchAgents"); }
  // What a complete installation of `name` lays, but the parts listed in `missing`.
  struct Laid {
    std::string app, support, update, download, ltvbit, removal;
  };
  // Answers all six paths even for parts in `missing`, so a test can still name a path that was
  // not laid. Calling it again with fewer missing parts completes an earlier installation in the
  // same tree.
  Laid install(const std::string& name, const std::vector<std::string>& missing = {}) const {
    const auto wanted = [&](const std::string& part) {
      return std::find(missing.begin(), missing.end(), part) == missing.end();
    };
    Laid laid{tree_.path("Applications/" + name), tree_.path("home/Library/Application Support/" + name),
              agents() + "/" + name + ".update.plist", agents() + "/" + name + ".download.plist",
              agents() + "/" + name + ".ltvbit.plist", agents() + "/" + name + ".AppRemoval.plist"};
    // The app is laid as a bundle folder with its information list, since a folder without one is
    // refused as an app.
    if (wanted("app")) tree_.file("Applications/" + name + "/Contents/Info.plist", "<plist/>");
    if (wanted("support")) tree_.file("home/Library/Application Support/" + name + "/data", "x");
    // The tree takes paths relative to its root, so the root and the "/" after it are cut off:
    // with a root of 10 characters, the text from index 11 on is kept.
    for (const auto& [part, path] : {std::pair{"update", laid.update}, std::pair{"download", laid.download},
                                     std::pair{"ltvbit", laid.ltvbit}, std::pair{"removal", laid.removal}})
      if (wanted(part)) tree_.file(path.substr(tree_.root().size() + 1), "<plist/>");
    return laid;
  }

  valdrin::testing::TemporaryTree tree_;
};

class QuelbinFamilyDTest : public ::testing::Test, public Layout {};

// (file removal, agent removal) of the first pair, and how many pairs the answer holds.
struct Answer {
  std::vector<std::string> files, agents;
  size_t pairs = 0;
};
// Checks the shape secondaryCheck() promises and flattens it: two installations give four entries,
// counted as two pairs. As every pair must be the same two objects, reading the first pair yields
// the paths of all installations.
Answer answerOf(const RemediationList& result) {
  Answer answer;
  EXPECT_EQ(result.size() % 2, 0U);
  answer.pairs = result.size() / 2;
  // Compares the pointers, not the paths. The bound `i + 1` keeps a list of odd length from being
  // read past its end, as the failed expectation above does not stop the function.
  for (size_t i = 0; i + 1 < result.size(); i += 2) {
    EXPECT_EQ(result[i], result[0]);
    EXPECT_EQ(result[i + 1], result[1]);
  }
  if (result.empty()) return answer;
  auto* files = dynamic_cast<FileRemoval*>(result[0].get());
  auto* agents = dynamic_cast<AgentRemoval*>(result[1].get());
  // Asking that the first entry is no AgentRemoval catches a swapped pair even if that class
  // derives from FileRemoval.
  EXPECT_TRUE(files && !dynamic_cast<AgentRemoval*>(files) && agents);
  if (files && agents) {
    answer.files = files->filePathList();
    answer.agents = agents->filePathList();
  }
  return answer;
}

TEST_F(QuelbinFamilyDTest, NameAndPlaces) {
  // Made with the one-argument constructor, so the location still holds its "~": it is expanded
  // only during the check. The path lists stay empty because this family works out its paths from
  // the names it finds.
  const QuelbinFamilyD real(false);
  EXPECT_EQ(real.familyName(), "UVQ.Quelbin.D");
  EXPECT_EQ(real.FILE_SEARCH_LOCATION(), "~/Library/LaunchAgents");
  EXPECT_THAT(real.fileHistory(), IsEmpty());
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
}

TEST_F(QuelbinFamilyDTest, NothingInTheRootRunOrWithoutAnAgentFolder) {
  // Nothing is laid yet, so the user run ends at the absent agent folder. After the installation
  // below, only the root run can explain an empty answer, and its empty history shows that it
  // returned before listing.
  EXPECT_THAT(family().secondaryCheck(), IsEmpty());
  install("Player");
  auto root = family(true);
  EXPECT_THAT(root.secondaryCheck(), IsEmpty());
  EXPECT_THAT(root.fileHistory(), IsEmpty());
}

TEST_F(QuelbinFamilyDTest, TwoCompleteInstallationsInOneCall) {
  const auto first = install("Player");
  const auto second = install("Viewer.app", {"removal"});
  auto subject = family();
  const auto answer = answerOf(subject.secondaryCheck());
  EXPECT_EQ(answer.pairs, 2U);
  // The app path is the name as found: no ".app" added, none taken away.
  EXPECT_THAT(answer.files, ElementsAre(first.app, first.support, second.app, second.support));
  EXPECT_THAT(answer.agents, ElementsAre(first.update, first.download, first.ltvbit, first.removal, second.update,
                                         second.download, second.ltvbit));
  EXPECT_THAT(subject.fileHistory(), ElementsAre(first.ltvbit, second.ltvbit));
  // Each key file is examined once per run.
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
}

// "ltvbit" is not among the parts left out: without that file no name is found, so nothing would
// be recorded either.
TEST_F(QuelbinFamilyDTest, IncompleteInstallationsAreRecordedAndLeft) {
  for (const std::string part : {"app", "support", "update", "download"}) {
    SCOPED_TRACE(part);
    // A tree of its own for each part; in a shared one, the parts laid for an earlier case would
    // complete the installation.
    Layout local;
    const auto laid = local.install("Player", {part});
    auto incomplete = local.family();
    EXPECT_THAT(incomplete.secondaryCheck(), IsEmpty());
    EXPECT_THAT(incomplete.fileHistory(), ElementsAre(laid.ltvbit));
    // Completed later in the run, it is still not examined again.
    local.install("Player");
    EXPECT_THAT(incomplete.secondaryCheck(), IsEmpty());
  }
}

// The name comes from a file name any process of the user can choose: it
// must name one thing of its own, or nothing is removed for it.
TEST_F(QuelbinFamilyDTest, NamesThatWouldReachOtherFolders) {
  struct Case {
    const char* name;
    std::string fileName;
  };
  const std::vector<Case> cases{
      {"the key file's suffix alone", ".ltvbit.plist"},
      {"a dot", "..ltvbit.plist"},
      {"two dots", "...ltvbit.plist"},
      {"a line feed", "a\nb.ltvbit.plist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout t;
    // Derives the name as the check does: "...ltvbit.plist" has 15 characters and the suffix 13,
    // which leaves "..".
    const std::string name = c.fileName.substr(0, c.fileName.size() - std::string(".ltvbit.plist").size());
    // Everything the name's paths lead to exists: "Applications/.." is the
    // tree, "Application Support/.." the home's Library.
    t.tree_.file("Applications/" + name + "/Contents/Info.plist", "<plist/>");
    t.tree_.folder("home/Library/Application Support/" + name);
    for (const std::string suffix : {".update.plist", ".download.plist", ".ltvbit.plist", ".AppRemoval.plist"})
      t.tree_.file("home/Library/LaunchAgents/" + name + suffix, "<plist/>");
    // A sound installation beside the refused name: exactly one pair shows that the bad name added
    // nothing and did not end the walk.
    const auto laid = t.install("Player");
    auto subject = t.family();
    const auto answer = answerOf(subject.secondaryCheck());
    EXPECT_EQ(answer.pairs, 1U);
    EXPECT_THAT(answer.files, ElementsAre(laid.app, laid.support));
    // The walk goes past the refused name.
    EXPECT_THAT(subject.fileHistory(), ::testing::Contains(t.agents() + "/" + c.fileName));
  }
  EXPECT_TRUE(QuelbinFamilyD::isSafeName("Player"));
  EXPECT_TRUE(QuelbinFamilyD::isSafeName("..Player"));
  // The length 3 keeps the NUL inside the string; without it the text would end at "a", which is a
  // safe name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3), "a\nb"})
    EXPECT_FALSE(QuelbinFamilyD::isSafeName(bad)) << bad;
}

TEST_F(QuelbinFamilyDTest, TheAppMustBeWhatItClaims) {
  struct Case {
    const char* name;
    std::function<void(const valdrin::testing::TemporaryTree&)> layApp;  // at Applications/Player
    bool removed;
  };
  const std::vector<Case> cases{
      {"a bundle", [](auto& tree) { tree.file("Applications/Player/Contents/Info.plist", "<plist/>"); }, true},
      {"a file", [](auto& tree) { tree.file("Applications/Player", "app"); }, true},
      {"a folder without an information list", [](auto& tree) { tree.folder("Applications/Player/Contents"); },
       false},
      {"a link to the user's documents",
       [](auto& tree) {
         // The link's target has an information list, so a check that followed links would accept
         // it as a bundle. Only the refusal of links keeps the documents out of the removal.
         tree.file("home/Documents/Contents/Info.plist", "<plist/>");
         tree.link("Applications/Player", tree.path("home/Documents"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout t;
    // All other parts are present, so the app alone decides each case.
    t.install("Player", {"app"});
    c.layApp(t.tree_);
    auto subject = t.family();
    EXPECT_EQ(answerOf(subject.secondaryCheck()).pairs, c.removed ? 1U : 0U);
  }
}

TEST_F(QuelbinFamilyDTest, ThousandsOfAgentsAndNamesOfAnyBytes) {
  tree_.folder("home/Library/LaunchAgents");
  // These key files have no app, support folder or other agents, so each is recorded in the
  // history and left.
  for (int i = 0; i < 2000; ++i) tree_.file("home/Library/LaunchAgents/n" + std::to_string(i) + ".ltvbit.plist", "x");
  // Neither byte can occur in valid UTF-8, so the name must pass from the listing to the removal
  // paths as raw bytes.
  const std::string invalid = "\xff\xfe";
  const auto odd = install(invalid);
  auto subject = family();
  const auto answer = answerOf(subject.secondaryCheck());
  EXPECT_EQ(answer.pairs, 1U);
  EXPECT_THAT(answer.files, ElementsAre(odd.app, odd.support));
  // The 2000 lone key files and the one of the complete installation.
  EXPECT_EQ(subject.fileHistory().size(), 2001U);
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
