// File declarations and their expansion: what a directory search collects
// (depth, expressions, directories, links), how searches share one walk and
// queries one search, which groups are dropped, and tilde handling.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dsl/conditions/file_conditions.h"
#include "dsl/files/file_declaration.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin::dsl {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// What one getChildren call was asked for. Equality compares all three fields, so one expectation
// checks the folder, the depth and the recursion flag of a walk together.
struct Walk {
  std::string root;
  std::int64_t maxDepth;
  bool fullRecursion;
  bool operator==(const Walk&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print a Walk in a failure
  // message.
  friend void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.root << " maxDepth " << walk.maxDepth << (walk.fullRecursion ? " full" : "");
  }
};

// A real directory that notes each walk before making it.
class CountingDirectory : public VDPluginDirectory {
 public:
  CountingDirectory(vorne::FileURL url, std::vector<Walk>& walks) : VDPluginDirectory(std::move(url)), walks_(walks) {}
  using VDPluginDirectory::getChildren;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren(std::int64_t maxDepth, bool fullRecursion) override {
    // Noted before the real walk runs, so a walk that throws still counts.
    walks_.push_back({getPath(), maxDepth, fullRecursion});
    return VDPluginDirectory::getChildren(maxDepth, fullRecursion);
  }

 private:
  std::vector<Walk>& walks_;
};

// A real entry whose directories note their walks. The list is held by reference and handed on to
// each directory, so it must outlive the entry and the directories made from it.
class CountingEntry : public VDPluginPath {
 public:
  CountingEntry(vorne::FileURL url, std::vector<Walk>& walks) : VDPluginPath(std::move(url)), walks_(walks) {}
  std::shared_ptr<VDPluginDirectoryProtocol> asDirectory() override {
    // The result is dropped, because the directory returned must be the counting one. Without this
    // call a path that is no directory would still yield a directory object, and the drop cases
    // would not be exercised.
    VDPluginPath::asDirectory();  // throws as the real entry does
    return std::make_shared<CountingDirectory>(getURL(), walks_);
  }

 private:
  std::vector<Walk>& walks_;
};

// The file API with its walks and queries noted; queries answer `results`.
class CountingFileAPI : public ValdrinPluginAPIPath {
 public:
  using ValdrinPluginAPIPath::getEntry;
  using ValdrinPluginAPIPath::search;
  // Called by expand() for the root of each search group. An explicit File gets its entry from the
  // hub when it is constructed, so its path never shows up in `roots`.
  std::shared_ptr<VDPluginPathProtocol> getEntry(const std::string& path) override {
    roots.push_back(path);
    return std::make_shared<CountingEntry>(fileURLForPath(path), walks);
  }
  // The predicate is recorded but not evaluated: a query for the false predicate gets the same
  // `results` as any other.
  std::vector<std::shared_ptr<VDPluginPathProtocol>> search(const vorne::Predicate& predicate,
                                                            const vorne::Array& scopes) override {
    queries.push_back(predicate.format());
    queryScopes.push_back(scopes);
    return results;
  }

  std::vector<std::string> roots;
  std::vector<Walk> walks;
  std::vector<std::string> queries;
  std::vector<vorne::Array> queryScopes;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> results;
};

File directorySearch(const std::string& dir, std::vector<std::string> regexps, std::optional<std::int64_t> depth = {}) {
  return File(FileSearch{.searchDir = dir, .regexps = std::move(regexps), .depth = depth});
}

// The entries' paths in the order expand() stored them, which lets a test check order as well as
// content. Entries must not be null.
std::vector<std::string> pathsOf(const File& file) {
  std::vector<std::string> paths;
  for (const auto& entry : file.paths) paths.push_back(entry->getPath());
  return paths;
}

// root/a/marker.txt, root/a/b/marker.txt, root/a/b/c/marker.txt,
// root/markerdir/inner.bin, root/other.txt
class FileExpansionTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may add files or links to the tree
  // without changing what the others find.
  FileExpansionTest() {
    tree_.file("a/marker.txt");
    tree_.file("a/b/marker.txt");
    tree_.file("a/b/c/marker.txt");
    tree_.file("markerdir/inner.bin");
    tree_.file("other.txt");
  }
  // Turns paths relative to the tree into the spelling the entries report, since expectations
  // compare path text.
  std::vector<std::string> full(const std::vector<std::string>& relative) const {
    std::vector<std::string> paths;
    for (const auto& path : relative) paths.push_back(tree_.path(path));
    return paths;
  }

  testing::TemporaryTree tree_;
  ValdrinPluginAPIPath fileAPI_;
};

// Each case expands a single declaration, so its own depth is the depth of the walk. Order is left
// out of the comparison because the order of a directory listing is not fixed.
TEST_F(FileExpansionTest, DirectorySearchCollectsWhatItsExpressionsFindWithinTheDepth) {
  struct Case {
    const char* name;
    std::vector<std::string> regexps;
    std::optional<std::int64_t> depth;
    std::vector<std::string> expected;
  };
  // Depth counts folders below the root: a/marker.txt lies at depth 1 and a/b/marker.txt at depth
  // 2, so a depth of 1 finds the first and misses the second. At depth 0 only markerdir and
  // other.txt are candidates by name, along with the folder a.
  const Case cases[] = {
      // A plain word is found anywhere, parent folder names included; folders are collected too.
      {"word, whole tree", {"marker"}, {},
       {"a/marker.txt", "a/b/marker.txt", "a/b/c/marker.txt", "markerdir", "markerdir/inner.bin"}},
      {"depth 0 is the children only", {"marker"}, 0, {"markerdir"}},
      {"depth 1", {"marker\\.txt$"}, 1, {"a/marker.txt"}},
      {"negative depth walks nothing", {"marker"}, -1, {}},
      {"case-sensitive", {"MARKER"}, {}, {}},
      {"no expressions collect nothing", {}, {}, {}},
      {"one that does not compile finds nothing; the next is tried", {"(", "other"}, {}, {"other.txt"}},
      {"an entry is collected once though two expressions find it", {"marker", "txt$"}, 1,
       {"a/marker.txt", "markerdir", "markerdir/inner.bin", "other.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expanded = File::expand({directorySearch(tree_.root(), c.regexps, c.depth)}, fileAPI_);
    // The declaration comes back even where nothing is expected: a walk that succeeds but finds
    // nothing leaves `paths` empty, and only a walk that fails drops the declaration.
    ASSERT_EQ(expanded.size(), 1u);
    EXPECT_THAT(pathsOf(expanded[0]), UnorderedElementsAreArray(full(c.expected)));
  }
}

// The group's depth is the maximum of the depths given, and recursion is full only when none is
// given. For {none, 1} the maximum is 1, so the walk is (1, false). For {-1, -3} the first value
// stays because -3 is not larger, giving (-1, false). With no depth at all the walk gets 0 and
// true.
TEST_F(FileExpansionTest, SearchesOfOneDirectoryShareOneWalkOfTheLargestDepth) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> depths;
    Walk walk;
  };
  const std::string root = tree_.root();
  const Case cases[] = {
      {"largest given depth", {1, 3}, {root, 3, false}},
      {"a declaration without depth does not make the walk full", {std::nullopt, 1}, {root, 1, false}},
      {"no depth at all: full recursion", {std::nullopt, std::nullopt}, {root, 0, true}},
      {"negative largest depth", {-1, -3}, {root, -1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingFileAPI api;
    std::vector<File> files;
    for (const auto& depth : c.depths) files.push_back(directorySearch(root, {"marker\\.txt$"}, depth));
    const auto expanded = File::expand(files, api);
    // Exactly one walk for both declarations; a second one would fail the match even with equal
    // arguments.
    EXPECT_THAT(api.walks, ElementsAre(c.walk));
    ASSERT_EQ(expanded.size(), c.depths.size());
    // Every declaration of the group sees everything the one walk found.
    for (const auto& file : expanded) EXPECT_EQ(pathsOf(file), pathsOf(expanded[0]));
  }
}

// The declarations are given in mixed order, with the two searches of folder a apart from each
// other, so both the grouping and the sorting by kind have to move something.
TEST_F(FileExpansionTest, OneWalkPerDirectoryAndOutputInKindOrder) {
  CountingFileAPI api;
  tree_.file("second/marker.txt");
  const auto explicitFile = File(tree_.path("other.txt"));
  const auto query = File(vorne::Predicate::truePredicate());
  // Folder a is seen first, so both of its searches precede the one of `second`. Their expressions
  // pick different entries from the same walk: "/b/marker" misses a/b/c/marker.txt, because there
  // "/b/" is followed by "c".
  const auto expanded = File::expand({explicitFile, directorySearch(tree_.path("a"), {"/b/marker"}), query,
                                      directorySearch(tree_.path("second"), {"marker"}), directorySearch(tree_.path("a"), {"/c/"})},
                                     api);
  EXPECT_EQ(api.walks.size(), 2u);
  ASSERT_EQ(expanded.size(), 5u);
  // Directory searches (grouped, in first-seen order), then queries, then explicit paths.
  EXPECT_THAT(pathsOf(expanded[0]), ElementsAre(tree_.path("a/b/marker.txt")));
  EXPECT_THAT(pathsOf(expanded[1]), ElementsAre(tree_.path("a/b/c/marker.txt")));
  EXPECT_THAT(pathsOf(expanded[2]), ElementsAre(tree_.path("second/marker.txt")));
  EXPECT_TRUE(expanded[3].isPredicateSearchRemediation);
  EXPECT_THAT(pathsOf(expanded[4]), ElementsAre(tree_.path("other.txt")));
}

// Covers three ways to fail: no such path, a plain file, and a link whose target is a plain file.
// The two searches of the missing folder form one group and go together, while the search of the
// root and the explicit path remain.
TEST_F(FileExpansionTest, AMissingOrNonDirectorySearchDirectoryDropsItsGroupOnly) {
  const auto kept = File(tree_.path("other.txt"));
  tree_.link("link-to-file", tree_.path("other.txt"));
  const auto expanded = File::expand({directorySearch(tree_.path("missing"), {"x"}), directorySearch(tree_.path("other.txt"), {"x"}),
                                      directorySearch(tree_.path("link-to-file"), {"other"}),
                                      directorySearch(tree_.path("missing"), {"y"}), directorySearch(tree_.root(), {"other"}), kept},
                                     fileAPI_);
  ASSERT_EQ(expanded.size(), 2u);
  EXPECT_EQ(expanded[0].searchDir, tree_.root());
  EXPECT_THAT(pathsOf(expanded[0]), ElementsAre(tree_.path("other.txt")));
  // Compares shared pointers, so this holds only if expansion passes on the very same entry object
  // rather than making a new one for the path.
  EXPECT_EQ(expanded[1].paths, kept.paths);
}

// A search directory that is a link is followed while it stays with its
// owner, and walked by its real path; a link someone else owns, leading to
// another's folder, is no search directory.
TEST_F(FileExpansionTest, ASearchDirectoryThatIsALinkIsFollowedOnlyWithinItsOwner) {
  // The test creates both the link and the folder, so they have the same owner and the link is
  // followed.
  tree_.link("link-to-a", tree_.path("a"));
  auto expanded = File::expand({directorySearch(tree_.path("link-to-a"), {"b/marker"})}, fileAPI_);
  ASSERT_EQ(expanded.size(), 1u);
  // The path runs through a, not link-to-a, because the walk starts from the resolved folder.
  EXPECT_THAT(pathsOf(expanded[0]), ElementsAre(tree_.path("a/b/marker.txt")));

  if (::geteuid() != 0) GTEST_SKIP() << "changing a link's owner needs root";
  const auto foreign = tree_.link("foreign-link-to-a", tree_.path("a"));
  // lchown changes the link itself, where chown would change the folder it leads to. The link now
  // belongs to 4242 and the folder still to root, so the owners differ and the link is not root's:
  // the group is dropped.
  ASSERT_EQ(::lchown(foreign.c_str(), 4242, 4242), 0);
  expanded = File::expand({directorySearch(foreign, {"marker"})}, fileAPI_);
  EXPECT_TRUE(expanded.empty());
}

// Both searches share one full walk. Had it gone through the link, the first would have found
// secret.txt and the second would have had two entries, as "into-outside" is also part of that
// file's path.
TEST_F(FileExpansionTest, ASearchDoesNotDescendALinkOutOfItsDirectory) {
  testing::TemporaryTree outside;
  outside.file("secret.txt");
  tree_.link("a/into-outside", outside.root());
  const auto expanded = File::expand({directorySearch(tree_.root(), {"secret"}), directorySearch(tree_.root(), {"into-outside"})},
                                     fileAPI_);
  ASSERT_EQ(expanded.size(), 2u);
  EXPECT_THAT(pathsOf(expanded[0]), IsEmpty());
  // The link itself is an entry of the tree like any other.
  EXPECT_THAT(pathsOf(expanded[1]), ElementsAre(tree_.path("a/into-outside")));
}

TEST_F(FileExpansionTest, ASearchDirectoryWithTildeIsTheHomeFolderAnExplicitPathIsLiteral) {
  CountingFileAPI api;
  File::expand({directorySearch("~/Library/Caches", {"x"})}, api);
  // The root is noted before it is checked to be a directory, so this does not depend on the home
  // folder having a Library/Caches.
  EXPECT_THAT(api.roots, ElementsAre(currentUserHomeDirectory() + "/Library/Caches"));

  const auto literal = File("~/Library/Caches/x");
  ASSERT_EQ(literal.paths.size(), 1u);
  // The tilde stays an ordinary path component; only search directories are expanded.
  EXPECT_TRUE(literal.paths[0]->getPath().ends_with("/~/Library/Caches/x"));
  EXPECT_FALSE(literal.paths[0]->getPath().starts_with(currentUserHomeDirectory() + "/"));
}

// The two spellings differ only in their quotes and compile to equal predicates, so they form one
// group. The false predicate is a second group, which makes two queries for three declarations.
TEST_F(FileExpansionTest, EqualPredicatesShareOneQueryOfTheWholeComputer) {
  CountingFileAPI api;
  api.results = {fileAPI_.getEntry(tree_.path("other.txt")), fileAPI_.getEntry(tree_.path("a/marker.txt"))};
  const auto name = vorne::Predicate::compile("kVKItemFSName == 'other.txt'");
  const auto expanded = File::expand({File(name), File(vorne::Predicate::compile("kVKItemFSName == \"other.txt\"")),
                                      File(vorne::Predicate::falsePredicate())},
                                     api);
  EXPECT_THAT(api.queries, ElementsAre(name.format(), vorne::Predicate::falsePredicate().format()));
  ASSERT_EQ(api.queryScopes.size(), 2u);
  EXPECT_EQ(api.queryScopes[0], vorne::Array{vorne::Value(std::string(vorne::metadata::kQueryScopeComputer))});
  ASSERT_EQ(expanded.size(), 3u);
  // The fake API answers both queries alike, so this checks that each declaration of a group
  // receives the whole result in order, not that the predicate selects anything.
  for (const auto& file : expanded) {
    EXPECT_THAT(pathsOf(file), ElementsAre(tree_.path("other.txt"), tree_.path("a/marker.txt")));
  }
}

// The size condition is carried along but not applied: expansion only finds entries, and
// conditions stay with the declaration.
TEST_F(FileExpansionTest, AnExplicitDeclarationComesBackUnchanged) {
  const auto declared = File(tree_.path("other.txt"), MaxFileSize(10)).reportOnly();
  const auto expanded = File::expand({declared}, fileAPI_);
  ASSERT_EQ(expanded.size(), 1u);
  EXPECT_EQ(expanded[0].paths, declared.paths);
  EXPECT_TRUE(expanded[0].reportOnlyBool);
  EXPECT_EQ(expanded[0].conditions.size(), 1u);
  EXPECT_FALSE(expanded[0].isFileSearchRemediation || expanded[0].isPredicateSearchRemediation);
}

// At depth 1 the expression finds a/marker.txt alone, hence one record. The report-only mark has
// to survive both the expansion and the conversion, or a declaration meant only to report would
// yield a record that acts.
TEST_F(FileExpansionTest, RecordsAreMadeOnlyFromPaths) {
  const auto found = File::expand({directorySearch(tree_.root(), {"marker\\.txt$"}, 1).reportOnly()}, fileAPI_);
  ASSERT_EQ(found.size(), 1u);
  const auto records = found[0].asRemediations();
  ASSERT_EQ(records.size(), 1u);
  const auto* record = records[0].as<FileRemediation>();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->reportOnly);
  EXPECT_FALSE(record->tag.has_value());
  EXPECT_EQ(record->filepath->getPath(), tree_.path("a/marker.txt"));
  // Converted without expansion a search yields nothing.
  EXPECT_THAT(directorySearch(tree_.root(), {"marker"}).asRemediations(), IsEmpty());
  // A predicate declaration also has no paths until it is expanded.
  EXPECT_THAT(File(vorne::Predicate::truePredicate()).asRemediations(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::dsl
