// The test file lies in a world-writable folder: what was checked must be
// what is read and deleted, and anything swapped in after the check stays.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "plugins/Fennoq/inode_pinned_file.h"

namespace valdrin {
namespace {

using testing::RecordingFileAPILinks;
using testing::TemporaryTree;

// lstat judges the name itself, so a link counts as present whatever becomes of its target.
bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string text(const vorne::Data& data) { return std::string(data.begin(), data.end()); }

class InodePinnedFileTest : public ::testing::Test {
 protected:
  RecordingFileAPILinks links;
  TemporaryTree tree;
};

TEST_F(InodePinnedFileTest, TheCheckedFileIsReadAndDeleted) {
  const auto path = tree.file("fennoq", "checked");
  auto entry = std::make_shared<InodePinnedFile>(path);
  ASSERT_TRUE(entry->exists());
  EXPECT_EQ(text(entry->getContent()), "checked");
  entry->deleteItem();
  EXPECT_FALSE(present(path));
}

// After the rename the path names another inode, while the checked one lives on only through the
// entry's descriptor. Reading therefore still gives the old bytes, and deleting by inode has to
// fail.
TEST_F(InodePinnedFileTest, AFileSwappedInAfterTheCheckIsNeitherReadNorDeleted) {
  const auto path = tree.file("fennoq", "checked");
  const auto swapped = tree.file("other", "swapped in");
  auto entry = std::make_shared<InodePinnedFile>(path);
  ASSERT_TRUE(entry->exists());
  ASSERT_EQ(std::rename(swapped.c_str(), path.c_str()), 0);

  EXPECT_EQ(text(entry->getContent()), "checked");
  EXPECT_THROW(entry->deleteItem(), VDPluginFileError);
  std::ifstream kept(path);
  // The text is compared, not just the presence, because only the text shows which of the two
  // files is at the path.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "swapped in");
}

// The target is a regular file, so a check that followed links would return true here.
TEST_F(InodePinnedFileTest, ALinkIsNotAFileAndItsTargetIsLeftAlone) {
  const auto target = tree.file("target", "matching content");
  const auto link = tree.link("fennoq", target);
  auto entry = std::make_shared<InodePinnedFile>(link);
  EXPECT_FALSE(entry->exists());
  // Nothing was pinned, so this call and the next are refused before the path is touched.
  EXPECT_THROW(entry->getContent(), Error);
  EXPECT_THROW(entry->deleteItem(), VDPluginFileError);
  EXPECT_TRUE(present(link));
  EXPECT_TRUE(present(target));
}

// Unlike the previous test, the link arrives after a successful check, so the content stays
// readable through the descriptor and only the deletion is refused.
TEST_F(InodePinnedFileTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const auto path = tree.file("fennoq", "checked");
  const auto target = tree.file("target", "matching content");
  auto entry = std::make_shared<InodePinnedFile>(path);
  ASSERT_TRUE(entry->exists());
  // The name must be free before a link can be made under it.
  std::filesystem::remove(path);
  tree.link("fennoq", target);

  EXPECT_EQ(text(entry->getContent()), "checked");
  EXPECT_THROW(entry->deleteItem(), VDPluginFileError);
  // This sees the link itself; the target needs its own check below, since deleting through the
  // link would remove the target and leave the link.
  EXPECT_TRUE(present(path));
  EXPECT_TRUE(present(target));
}

}  // namespace
}  // namespace valdrin
