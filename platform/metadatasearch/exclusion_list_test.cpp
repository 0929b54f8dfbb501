/*
 * Checks which lines of text become entries, how ancestors are matched, and which files are
 * accepted as a list at all.
 */
#include "platform/metadatasearch/exclusion_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vorne::metadata {
namespace {

TEST(ExclusionList, TakesPlainAbsolutePathsOnly) {
  // The comment, the blank line, the relative path, the bare "/" and the paths with "..", "." or a
  // doubled slash must all vanish. "/work/" must be kept as "/work".
  const auto list = ExclusionList::fromText("# host trees\n/root\n\n/work/\nrelative\n/a/../b\n/c//d\n/\n/e/./f\n");
  EXPECT_TRUE(list.lists("/root"));
  EXPECT_TRUE(list.lists("/work"));
  EXPECT_FALSE(list.lists("relative"));
  EXPECT_FALSE(list.lists("/a/../b"));
  EXPECT_FALSE(list.lists("/c//d"));
  EXPECT_FALSE(list.lists("/"));
  EXPECT_FALSE(list.lists("/e/./f"));
  EXPECT_TRUE(list.covers("/work/wt/build"));
  EXPECT_TRUE(list.covers("/root"));
  EXPECT_FALSE(list.covers("/workshop"));
  EXPECT_FALSE(list.covers("/"));
}

// The list hides files from every user's search: only root may write it.
TEST(ExclusionList, FileCountsOnlyWhenNobodyButItsRootOwnerMayWriteIt) {
  std::string folder = (std::filesystem::temp_directory_path() / "vorne-exclusions-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const auto path = folder + "/exclusions";
  std::ofstream(path) << "/root\n";
  ::chmod(path.c_str(), 0644);
  // A file the test creates belongs to whoever runs it, so its entry counts only when that is
  // root.
  EXPECT_EQ(ExclusionList::fromFile(path).lists("/root"), ::geteuid() == 0);
  ::chmod(path.c_str(), 0666);
  EXPECT_TRUE(ExclusionList::fromFile(path).empty());
  std::filesystem::create_symlink(path, folder + "/link");
  ::chmod(path.c_str(), 0644);
  // The mode is back to 0644 here, so for root the link alone is what makes the list empty.
  EXPECT_TRUE(ExclusionList::fromFile(folder + "/link").empty());
  EXPECT_TRUE(ExclusionList::fromFile(folder + "/missing").empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorne::metadata
