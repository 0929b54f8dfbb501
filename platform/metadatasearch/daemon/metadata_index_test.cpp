// The index over trees in the host's temporary folder: the same answers as
// the walk, what another user may see, exclusions, and (as root, where
// fanotify is allowed) changes seen by the very next query.
#include "platform/metadatasearch/daemon/metadata_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/metadatasearch/daemon/change_feed.h"
#include "platform/metadatasearch/index_client.h"

namespace vorne::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one small tree for each test: 13 items below the root, with an app.vpak in four folders,
// a bundle-like folder, a text file and a link to a folder. walked() and ask() put the same format
// and scopes to the walk and to an index, so their answers can be compared item by item.
class MetadataIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-index-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the pattern holds the real folder name
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root + "/b/Tool.app/Contents");
    std::filesystem::create_directories(root + "/a/deep");
    // A sibling whose name extends "a" tells two orders apart: sorted by name within a folder "a"
    // comes before "a.b", but sorted by whole path "/a.b/..." would come before "/a/...", since
    // '.' is a lower byte than '/'.
    std::filesystem::create_directories(root + "/a.b");
    std::ofstream(root + "/a/deep/app.vpak") << "x";
    std::ofstream(root + "/a.b/app.vpak") << "xy";
    std::ofstream(root + "/b/app.vpak") << "y";
    std::ofstream(root + "/b/notes.txt") << "zzz";
    std::filesystem::create_directories(root + "/outside");
    std::ofstream(root + "/outside/app.vpak") << "o";
    // The link is an item of its own, but what lies behind it must not turn up a second time below
    // "/b/link".
    std::filesystem::create_directory_symlink(root + "/outside", root + "/b/link");
  }
  void TearDown() override {
    ::chmod(root.c_str(), 0700);
    std::filesystem::remove_all(root);
  }

  // What the walk finds (the query with no index to ask).
  std::vector<Dictionary> walked(const std::string& format, const Array& scopes) {
    // A null index leaves gather() no one to ask, so the query goes straight to its own walk.
    auto query = MetadataQuery::create(nullptr);
    query->setPredicate(Predicate::compile(format));
    query->setSearchScopes(scopes);
    // Observers run on another queue, so the test blocks on the promise. The results are stored
    // before any observer is called, and can be read once the wait ends.
    std::promise<void> finished;
    query->addDidFinishGatheringObserver([&](MetadataQuery&) { finished.set_value(); });
    EXPECT_TRUE(query->start());
    finished.get_future().wait();
    std::vector<Dictionary> items;
    for (const auto& item : query->results()) items.push_back(item.attributes());
    return items;
  }

  static std::vector<std::string> paths(const MetadataIndex::Answer& answer) {
    std::vector<std::string> found;
    for (const auto& item : answer.items) found.push_back(*item.at(kItemPath).asString());
    return found;
  }

  MetadataIndex::Answer ask(MetadataIndex& index, const std::string& format, const Array& scopes,
                            const Viewer& viewer = {}) {
    // The default viewer has uid 0, which sees every item, so tests that pass no viewer are not
    // affected by mode bits.
    return index.gather(Predicate::compile(format), scopes, viewer, kDefaultTimeLimit);
  }

  std::string root;
};

TEST_F(MetadataIndexTest, AnswersAsTheWalkDoes) {
  MetadataIndex index(root, {}, nullptr);
  index.build();
  const auto uid = std::to_string(::geteuid());
  // The first case names b before a, so the answer must follow the order of the scopes. The second
  // overlaps its scopes, adds a trailing slash and mixes in a number and a relative text: each
  // item must come once and the unusable scopes must be passed over. Only "/a.b/app.vpak", holding
  // "xy", is a file of 2 bytes.
  const std::pair<std::string, Array> cases[] = {
      {"kVKItemFSName == 'app.vpak'", {Value(root + "/b"), Value(root + "/a")}},
      {"kVKItemPath LIKE '*.txt' OR kVKItemFSSize == 2", {Value(root), Value(root + "/b/"), Value(7), Value("x")}},
      {"kVKItemContentType == 'com.orvel.application-bundle' AND kVKItemFSOwnerUserID == " + uid, {Value(root)}},
      {"kVKItemContentType == 'public.symlink'", {Value(root)}},
      {"TRUEPREDICATE", {Value(root)}},
      {"kVKItemFSName.inner == 'x'", {Value(root)}},
      {"SELF.kVKItemFSName BEGINSWITH 'n'", {Value(root)}},
  };
  for (const auto& [format, scopes] : cases) {
    SCOPED_TRACE(format);
    const auto answer = ask(index, format, scopes);
    EXPECT_EQ(answer.outcome, IndexOutcome::Complete);
    const auto walk = walked(format, scopes);
    // The paths are compared first, as a mismatch there reads more easily than one between whole
    // dictionaries. The next check then covers every attribute.
    ASSERT_EQ(paths(answer), paths({IndexOutcome::Complete, walk}));
    EXPECT_TRUE(answer.items == walk);
  }
  EXPECT_THAT(paths(ask(index, "kVKItemFSName == 'app.vpak'", {Value(kQueryScopeComputer)})),
              ElementsAre(root + "/a/deep/app.vpak", root + "/a.b/app.vpak", root + "/b/app.vpak",
                          root + "/outside/app.vpak"));
  // Folders and the link count as items, the root does not. Following the link would have added a
  // second outside/app.vpak.
  EXPECT_EQ(index.size(), 13u);
}

// The walk follows a link given as a scope and reads folders the index
// does not hold: those queries are the walk's.
TEST_F(MetadataIndexTest, DeclinesScopesItDoesNotHoldByThatPath) {
  MetadataIndex index(root, {}, nullptr);
  index.build();
  // In turn: a link, a missing path, a file, another spelling of a held folder, and two folders
  // that are not below this index's root.
  for (const auto& scope : {root + "/b/link", root + "/missing", root + "/b/notes.txt", root + "/a/../b",
                            std::string("/"), std::string("/usr")}) {
    SCOPED_TRACE(scope);
    EXPECT_EQ(ask(index, "TRUEPREDICATE", {Value(scope)}).outcome, IndexOutcome::Declined);
  }
}

TEST_F(MetadataIndexTest, DeclinesMoreItemsThanOneAnswerCarries) {
  // The bound is inclusive, so this makes kMostIndexItems + 1 files (f0 to f8000), one more than
  // an answer may carry.
  for (std::size_t i = 0; i <= kMostIndexItems; ++i) std::ofstream(root + "/a/f" + std::to_string(i));
  MetadataIndex index(root, {}, nullptr);
  index.build();
  EXPECT_EQ(ask(index, "kVKItemFSName BEGINSWITH 'f'", {Value(root)}).outcome, IndexOutcome::Declined);
  // The limit applies to the matches, not to the items held: the same index still answers when a
  // single file matches.
  EXPECT_EQ(ask(index, "kVKItemFSName == 'f7'", {Value(root)}).items.size(), 1u);
}

TEST_F(MetadataIndexTest, ExcludedTreesAreLeftOut) {
  // One line names a folder and takes its whole tree, the other names a single file. "/a.b" stays,
  // because exclusion goes by whole components and not by text prefix.
  MetadataIndex index(root, ExclusionList::fromText(root + "/a\n" + root + "/b/notes.txt\n"), nullptr);
  index.build();
  EXPECT_THAT(paths(ask(index, "kVKItemFSName ENDSWITH '.vpak' OR kVKItemFSName ENDSWITH '.txt'", {Value(root)})),
              ElementsAre(root + "/a.b/app.vpak", root + "/b/app.vpak", root + "/outside/app.vpak"));
  EXPECT_EQ(ask(index, "TRUEPREDICATE", {Value(root + "/a/deep")}).outcome, IndexOutcome::Declined);
}

// Another user sees what their own walk could list: the mode bits of every
// folder on the way, as owner, group member or anyone else.
TEST_F(MetadataIndexTest, AnotherUserSeesOnlyWhatTheirWalkCouldList) {
  // As root the folder gets another owner: root's own walk sees everything.
  const uid_t me = ::geteuid() == 0 ? 4000 : ::geteuid();
  const gid_t group = ::getegid();
  if (::geteuid() == 0) {
    // Only root can give the folder away. Otherwise the folder already belongs to the user running
    // the test, which is what `me` holds in that case.
    ASSERT_EQ(::chown((root + "/b").c_str(), me, group), 0);
  }
  ::chmod(root.c_str(), 0755);
  struct Case {
    mode_t mode;
    Viewer viewer;
    bool seesInside;
  };
  // Listing takes read and search together, so 0711 and 0744 both hide the entries. Only the first
  // class that fits the viewer counts: 0705 shuts out a group member although others may enter,
  // and 0075 shuts out the owner although the group and others may. Uid 0 gets past 0700.
  const Case cases[] = {
      {0755, {me + 1000, {}}, true},      {0700, {me + 1000, {}}, false},
      {0711, {me + 1000, {}}, false},     {0744, {me + 1000, {}}, false},
      {0750, {me + 1000, {group}}, true}, {0705, {me + 1000, {group}}, false},
      {0075, {me, {group}}, false},       {0700, {0, {}}, true},
  };
  for (const auto& [mode, viewer, seesInside] : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << mode << " uid " << std::dec << viewer.uid);
    ::chmod((root + "/b").c_str(), mode);
    // Without a feed the index is a snapshot, so each mode needs a new index built after the
    // chmod.
    MetadataIndex index(root, {}, nullptr);
    index.build();
    const auto found = paths(ask(index, "kVKItemFSName == 'app.vpak' OR kVKItemFSName == 'b'",
                                 {Value(kQueryScopeComputer)}, viewer));
    // The folder's own entry depends on its parent, which is 0755, so "/b" is found once in every
    // case. Its mode hides only what is inside.
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/b"), 1);
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/b/app.vpak"), seesInside ? 1 : 0);
    // A scope inside a folder they cannot search gives nothing.
    const auto inside = ask(index, "TRUEPREDICATE", {Value(root + "/b/Tool.app")}, viewer);
    // Reaching a scope by path needs search on the folders above it, not read. With 0711 the
    // viewer cannot list "/b" but still gets the Contents folder inside Tool.app, so 0711 is
    // absent from this list.
    EXPECT_EQ(inside.items.empty(), viewer.uid != 0 && (mode == 0700 || mode == 0744 || mode == 0705 || mode == 0075));
  }
  ::chmod((root + "/b").c_str(), 0755);
}

// Runs the same tree with a live feed, so that one index has to follow changes made after its
// first walk.
class MetadataIndexChangesTest : public MetadataIndexTest {
 protected:
  void SetUp() override {
    MetadataIndexTest::SetUp();
    auto feed = ChangeFeed::open(ChangeFeed::Marks::EachFolder);
    // A skip in SetUp keeps the test body from running, but TearDown still removes the tree.
    if (!feed) GTEST_SKIP() << "fanotify is not allowed here (it needs root)";
    index = std::make_unique<MetadataIndex>(root, ExclusionList{}, std::move(feed));
    index->build();
    // A query over an unwatched folder is declined, so the tests below would fail for an unrelated
    // reason if any folder had been missed.
    ASSERT_EQ(index->unwatchedFolders(), 0u);
  }

  std::vector<std::string> named(const std::string& name) {
    // gather() takes in the queued changes before it answers, so the tests need no sleep or retry
    // between a change and the question.
    return paths(ask(*index, "kVKItemFSName == '" + name + "'", {Value(kQueryScopeComputer)}));
  }

  std::unique_ptr<MetadataIndex> index;
};

TEST_F(MetadataIndexChangesTest, TheNextQuerySeesEveryChange) {
  std::ofstream(root + "/a/planted.bin") << "1234";
  EXPECT_THAT(named("planted.bin"), ElementsAre(root + "/a/planted.bin"));

  std::filesystem::create_directories(root + "/a/new/inner");
  // The inner folder and its file are made with no query in between, so the index may learn of
  // "new" only once they exist. It has to read a new folder's contents and not rely on events from
  // inside it.
  std::ofstream(root + "/a/new/inner/planted.bin") << "5";
  EXPECT_THAT(named("planted.bin"), ElementsAre(root + "/a/new/inner/planted.bin", root + "/a/planted.bin"));

  // One rename moves a whole subtree: the file below it must be found under the new path and no
  // longer under the old one.
  std::filesystem::rename(root + "/a/new", root + "/b/moved");
  std::filesystem::remove(root + "/a/planted.bin");
  EXPECT_THAT(named("planted.bin"), ElementsAre(root + "/b/moved/inner/planted.bin"));

  // Appending three bytes to "5" makes the size 4, which the next query looks for.
  std::ofstream(root + "/b/moved/inner/planted.bin", std::ios::app) << "678";
  const auto grown = ask(*index, "kVKItemFSSize == 4", {Value(root + "/b/moved")});
  EXPECT_THAT(paths(grown), ElementsAre(root + "/b/moved/inner/planted.bin"));

  ::chown((root + "/b/notes.txt").c_str(), 4321, 4321);
  // A change of owner touches no content, so this covers changes to attributes alone.
  EXPECT_THAT(paths(ask(*index, "kVKItemFSOwnerUserID == 4321", {Value(root)})), ElementsAre(root + "/b/notes.txt"));

  // A folder replaced by a file of the same name.
  std::filesystem::remove_all(root + "/b/moved");
  std::ofstream(root + "/b/moved") << "f";
  EXPECT_THAT(named("planted.bin"), IsEmpty());
  // After all these changes the index must still equal a new walk, which would reveal stale,
  // doubled or misplaced entries.
  EXPECT_TRUE(ask(*index, "TRUEPREDICATE", {Value(root)}).items == walked("TRUEPREDICATE", {Value(root)}));
}

TEST_F(MetadataIndexChangesTest, AFolderMadeUnreadableHidesItsEntriesFromOthers) {
  const Viewer other{::geteuid() + 1000, {}};
  ::chmod(root.c_str(), 0755);
  EXPECT_THAT(paths(ask(*index, "kVKItemFSName == 'notes.txt'", {Value(root)}, other)), ElementsAre(root + "/b/notes.txt"));
  ::chmod((root + "/b").c_str(), 0700);
  // The index is not rebuilt here, so the new mode of "/b" can reach it only through the feed.
  EXPECT_THAT(paths(ask(*index, "kVKItemFSName == 'notes.txt'", {Value(root)}, other)), IsEmpty());
  ::chmod((root + "/b").c_str(), 0755);
}

}  // namespace
}  // namespace vorne::metadata
