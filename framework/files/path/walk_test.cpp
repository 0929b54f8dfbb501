// The depth walk: its pre-order, its streamed form, and subclasses whose
// own listing takes effect at every level of the walk.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing::TemporaryTree;

using Entries = std::vector<std::shared_ptr<VDPluginPathProtocol>>;

std::vector<std::string> pathsOf(const Entries& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry->getPath());
  return paths;
}

std::vector<std::string> streamedPaths(VDPluginDirectory& directory, std::int64_t maxDepth) {
  std::vector<std::string> paths;
  directory.streamChildren(directory.getURL(), maxDepth, 0,
                           [&paths](std::shared_ptr<VDPluginPathProtocol> entry) { paths.push_back(entry->getPath()); });
  return paths;
}

// Every folder is followed at once by all of its descendants in the list.
void expectPreOrder(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto prefix = paths[i] + "/";
    std::size_t end = i + 1;
    while (end < paths.size() && paths[end].starts_with(prefix)) ++end;
    for (std::size_t later = end; later < paths.size(); ++later) {
      EXPECT_FALSE(paths[later].starts_with(prefix)) << paths[later] << " comes apart from " << paths[i];
    }
  }
}

class DepthWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("top/a/a1", "x");
    tree.file("top/a/deeper/a2", "x");
    tree.file("top/a/deeper/deepest/a3", "x");
    tree.file("top/b/b1", "x");
    tree.file("top/b/skip-me/hidden-below", "x");
    tree.file("top/skip-this", "x");
    tree.file("top/c", "x");
    tree.file("outside/secret", "x");
    tree.link("top/b/to-outside", tree.path("outside"));
  }
  std::string p(const std::string& relative) const { return tree.path("top/" + relative); }
  TemporaryTree tree;
};

TEST_F(DepthWalkTest, StreamedAndListedWalksAgreeInPreOrderAtEveryDepth) {
  VDPluginDirectory directory(tree.path("top"));
  const std::vector<std::vector<std::string>> expected = {
      {},
      {p("a"), p("b"), p("skip-this"), p("c")},
      {p("a"), p("a/a1"), p("a/deeper"), p("b"), p("b/b1"), p("b/skip-me"), p("b/to-outside"), p("skip-this"), p("c")},
      {p("a"), p("a/a1"), p("a/deeper"), p("a/deeper/a2"), p("a/deeper/deepest"), p("b"), p("b/b1"), p("b/skip-me"),
       p("b/skip-me/hidden-below"), p("b/to-outside"), p("skip-this"), p("c")},
  };
  for (std::int64_t maxDepth = -1; maxDepth <= 2; ++maxDepth) {
    SCOPED_TRACE("maxDepth " + std::to_string(maxDepth));
    const auto listed = pathsOf(directory.getChildren(maxDepth, false));
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(expected[static_cast<std::size_t>(maxDepth + 1)]));
    EXPECT_EQ(streamedPaths(directory, maxDepth), listed);
    expectPreOrder(listed);
  }
}

// Leaves out the items whose name begins with "skip" from every folder
// below its own, and records the folders it was asked for.
class FilteringDirectory : public VDPluginDirectory {
 public:
  using VDPluginDirectory::VDPluginDirectory;
  std::vector<std::pair<std::string, std::int64_t>> calls;
  std::int64_t failAtDepth = -1;

  Entries listChildren(const vorne::FileURL& folder, std::int64_t maxDepth, std::int64_t depth) override {
    calls.emplace_back(folder.path(), depth);
    if (depth == failAtDepth) throw std::runtime_error("listing refused");
    auto entries = VDPluginDirectory::listChildren(folder, maxDepth, depth);
    if (depth > 0) std::erase_if(entries, [](const auto& entry) { return entry->getName().starts_with("skip"); });
    return entries;
  }
};

// Hands out only regular files, through the streamed form.
class FilesOnlyDirectory : public VDPluginDirectory {
 public:
  using VDPluginDirectory::VDPluginDirectory;
  void streamChildren(const vorne::FileURL& folder, std::int64_t maxDepth, std::int64_t depth,
                      const EntryVisitor& visit) override {
    VDPluginDirectory::streamChildren(folder, maxDepth, depth, [&visit](std::shared_ptr<VDPluginPathProtocol> entry) {
      struct stat info {};
      if (::lstat(entry->getPath().c_str(), &info) == 0 && S_ISREG(info.st_mode)) visit(std::move(entry));
    });
  }
};

TEST_F(DepthWalkTest, AnOverriddenListingIsUsedForEveryFolderOfTheWalk) {
  tree.file("top/a/deeper/skip-deep", "x");
  FilteringDirectory directory(tree.path("top"));
  // What lies below "b/skip-me" comes from the listing of that folder
  // itself, which the listing of "b" only appends.
  const std::vector<std::string> expected = {p("a"),           p("a/a1"),    p("a/deeper"), p("a/deeper/a2"),
                                             p("a/deeper/deepest"), p("b"), p("b/b1"), p("b/skip-me/hidden-below"),
                                             p("b/to-outside"), p("skip-this"), p("c")};
  const auto listed = pathsOf(directory.getChildren(2, false));
  EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(expected));
  expectPreOrder(listed);
  // Asked for its own folder and for every folder below down to one past
  // the last level, never for a link.
  const std::vector<std::pair<std::string, std::int64_t>> folders = {
      {tree.path("top"), 0}, {p("a"), 1}, {p("a/deeper"), 2}, {p("a/deeper/deepest"), 3}, {p("b"), 1}, {p("b/skip-me"), 2}};
  EXPECT_THAT(directory.calls, ::testing::UnorderedElementsAreArray(folders));
  // The streamed form goes through the override for every folder below its own.
  directory.calls.clear();
  EXPECT_EQ(streamedPaths(directory, 2), listed);
  EXPECT_THAT(directory.calls, ::testing::UnorderedElementsAreArray(folders.begin() + 1, folders.end()));

  // An error thrown at a deeper level ends the walk; the next walk is whole.
  directory.failAtDepth = 2;
  EXPECT_THROW(directory.getChildren(2, false), std::runtime_error);
  directory.failAtDepth = -1;
  EXPECT_EQ(pathsOf(directory.getChildren(2, false)), listed);
}

TEST_F(DepthWalkTest, AnOverriddenStreamIsWhatTheListedWalkReturns) {
  FilesOnlyDirectory directory(tree.path("top"));
  EXPECT_THAT(pathsOf(directory.getChildren(1, false)),
              UnorderedElementsAre(p("a/a1"), p("b/b1"), p("skip-this"), p("c")));
  EXPECT_THAT(directory.getChildren(-1, false), IsEmpty());
}

// A subfolder swapped for a link to a folder outside, after the walk has
// looked at it and before the subclass's listing reads it: the listing reads
// the folder the walk looked at, never the link's target.
class SwappingDirectory : public VDPluginDirectory {
 public:
  explicit SwappingDirectory(const TemporaryTree& tree) : VDPluginDirectory(tree.path("top")), tree_(tree) {}
  Entries listChildren(const vorne::FileURL& folder, std::int64_t maxDepth, std::int64_t depth) override {
    if (depth == 1 && folder.path() == tree_.path("top/a")) {
      std::filesystem::rename(tree_.path("top/a"), tree_.path("moved-a"));
      tree_.link("top/a", tree_.path("outside"));
    }
    return VDPluginDirectory::listChildren(folder, maxDepth, depth);
  }

 private:
  const TemporaryTree& tree_;
};

TEST_F(DepthWalkTest, ASubfolderSwappedForALinkMeanwhileIsNotEntered) {
  SwappingDirectory directory(tree);
  const auto paths = pathsOf(directory.getChildren(1, false));
  EXPECT_THAT(paths, Not(::testing::Contains(p("a/secret"))));
  EXPECT_THAT(paths, ::testing::IsSupersetOf({p("a"), p("a/a1"), p("a/deeper")}));
}

}  // namespace
}  // namespace valdrin
