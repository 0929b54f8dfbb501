// Deleting entries in a private folder: trees with links, identity checks,
// a link swapped in between check and removal, counters and events.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/eager_delegate.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/removal.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/files/path/trusted_folder.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingFileAPILinks;
using testing::TemporaryTree;
using vorne::log::testing::CapturedLog;

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class DeletionTest : public ::testing::Test {
 protected:
  RecordingFileAPILinks links;
  TemporaryTree tree;
};

TEST_F(DeletionTest, TreeWithLinksLeavesEverythingOutsideAlone) {
  const auto outside = tree.folder("outside");
  const auto precious = tree.file("outside/precious", "keep");
  tree.file("victim/a/b/c.txt", "x");
  tree.file("victim/.hidden", "x");
  tree.link("victim/to-outside", outside);
  tree.link("victim/a/to-file", precious);
  tree.link("victim/a/to-root", "/");
  tree.link("victim/dangling", tree.path("nothing"));
  tree.link("victim/cycle", tree.path("victim"));
  tree.fifo("victim/fifo");
  tree.socket("victim/socket");

  auto entry = links.api->getEntry(tree.path("victim"));
  entry->deleteItem();
  EXPECT_FALSE(present(tree.path("victim")));
  EXPECT_TRUE(present(precious));
  EXPECT_EQ(links.api->totalDeletions(), 1u);
  EXPECT_EQ(links.api->totalFailedDeletions(), 0u);
  ASSERT_EQ(links.events().size(), 1u);
  EXPECT_THAT(links.events()[0]->actions, ElementsAre(VDPathEventAction::PathDelete));
  ASSERT_EQ(links.events()[0]->statuses.size(), 1u);
  EXPECT_EQ(links.events()[0]->statuses[0].statusCode(), ValdrinPluginCompletionStatus::Code::Success);
  EXPECT_EQ(links.events()[0]->sent, 1);
}

TEST_F(DeletionTest, ALinkIsRemovedAsALink) {
  const auto target = tree.file("target", "keep");
  const auto link = tree.link("folder-link", tree.folder("kept-folder"));
  tree.file("kept-folder/inside", "keep");
  links.api->getEntry(link)->deleteItem();
  EXPECT_FALSE(present(link));
  EXPECT_TRUE(present(tree.path("kept-folder/inside")));
  const auto fileLink = tree.link("file-link", target);
  links.api->getEntry(fileLink)->deleteItem();
  EXPECT_TRUE(present(target));
}

TEST_F(DeletionTest, MissingItemFailsWithThePlatformError) {
  CapturedLog log;
  auto entry = links.api->getEntry(tree.path("gone"));
  EXPECT_THROW(entry->deleteItem(), VDPlatformFileError);
  EXPECT_EQ(links.api->totalFailedDeletions(), 1u);
  EXPECT_EQ(links.api->totalDeletions(), 0u);
  EXPECT_THAT(log.messages(), Contains(HasSubstr("- POSIX permissions: N/A")));
  ASSERT_EQ(links.events().size(), 1u);
  EXPECT_EQ(links.events()[0]->statuses.at(0).statusCode(), ValdrinPluginCompletionStatus::Code::Fail);
}

// Only a link that root alone can have made is followed on the way to the
// item's folder: one owned by root in a folder owned by root that its group
// and others cannot write.
TEST(TrustedLinks, OnlyRootsLinksInFoldersOnlyRootCanWriteAreTrusted) {
  struct Case {
    uid_t linkOwner;
    uid_t folderOwner;
    mode_t folderMode;
    bool trusted;
  } cases[] = {
      {0, 0, 0755, true},      // "/" holding "tmp" -> "private/tmp"
      {0, 0, 0700, true},
      {0, 0, 01777, false},    // a link in "/tmp"
      {0, 0, 0775, false},     // the group may write
      {0, 0, 0757, false},     // others may write
      {501, 0, 0755, false},   // a user's link
      {0, 501, 0755, false},   // in a user's folder
      {501, 501, 0700, false},
  };
  for (const auto& c : cases) {
    struct stat link {};
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.linkOwner;
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = c.folderOwner;
    EXPECT_EQ(files::isTrustedLink(link, folder), c.trusted)
        << c.linkOwner << " " << c.folderOwner << " " << std::oct << c.folderMode;
  }
}

TEST_F(DeletionTest, LinksOnTheWayToTheItemAreFollowedOnlyWhenTrusted) {
  tree.file("real/item", "keep");
  tree.file("real/deeper/item", "keep");
  const auto writable = tree.folder("writable");
  ::chmod(writable.c_str(), 01777);
  tree.link("writable/via", tree.path("real"));
  tree.link("writable/loop", tree.path("writable/loop"));
  // The link is the item's own folder, or a folder higher up.
  for (const auto* path : {"writable/via/item", "writable/via/deeper/item", "writable/loop/item"}) {
    EXPECT_THROW(links.api->getEntry(tree.path(path))->deleteItem(), VDPlatformFileError) << path;
  }
  EXPECT_TRUE(present(tree.path("real/item")));
  EXPECT_TRUE(present(tree.path("real/deeper/item")));
  EXPECT_THROW(links.api->getEntry(tree.path("writable/via/item"))->getImmutableFlags(), VDPlatformFileError);

  // The tree's own folder is the runner's and only it may write there: the
  // runner's links are trusted when the runner is root.
  const auto relative = tree.link("relative", "real");
  const auto absolute = tree.link("absolute", tree.path("relative/deeper"));
  if (::geteuid() != 0) {
    EXPECT_THROW(links.api->getEntry(relative + "/item")->deleteItem(), VDPlatformFileError);
    GTEST_SKIP() << "only root's links are trusted";
  }
  links.api->getEntry(absolute + "/item")->deleteItem();
  EXPECT_FALSE(present(tree.path("real/deeper/item")));
  links.api->getEntry(tree.path("relative/deeper/../item"))->deleteItem();
  EXPECT_FALSE(present(tree.path("real/item")));
  EXPECT_TRUE(present(relative));
  // A root-owned link in a folder owned by someone else is not trusted.
  tree.file("real/again", "keep");
  const auto foreign = tree.folder("foreign");
  tree.link("foreign/via", tree.path("real"));
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_THROW(links.api->getEntry(foreign + "/via/again")->deleteItem(), VDPlatformFileError);
  // Nor is a link owned by someone else in root's folder.
  const auto owned = tree.link("owned", tree.path("real"));
  ASSERT_EQ(::lchown(owned.c_str(), 65534, 65534), 0);
  EXPECT_THROW(links.api->getEntry(owned + "/again")->deleteItem(), VDPlatformFileError);
  EXPECT_TRUE(present(tree.path("real/again")));
  // Trusted links that never end stop at the kernel's limit.
  const auto cycle = tree.link("cycle", tree.path("cycle"));
  try {
    links.api->getEntry(cycle + "/item")->deleteItem();
    FAIL() << "no error";
  } catch (const VDPlatformFileError& error) {
    EXPECT_EQ(error.errorNumber(), ELOOP);
  }
}

TEST_F(DeletionTest, InodeMismatchRemovesNothing) {
  const auto file = tree.file("f", "x");
  auto entry = links.api->getEntry(file);
  const auto inode = entry->getInode();
  CapturedLog log;
  try {
    entry->deleteItem(inode + 1);
    FAIL() << "no error";
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.errorCase(), VDPluginFileError::DeleteFailed);
    EXPECT_THAT(error.message(), HasSubstr(" - File mismatch"));
  }
  EXPECT_TRUE(present(file));
  EXPECT_THROW(links.api->getEntry(tree.path("gone"))->deleteItem(1), VDPluginFileError);
  entry->deleteItem(inode);
  EXPECT_FALSE(present(file));
  EXPECT_EQ(links.api->totalDeletions(), 0u);
  EXPECT_EQ(links.events().size(), 3u);
}

TEST_F(DeletionTest, AnIdentityRemovesOnlyTheItemOfThatDeviceAndInode) {
  const auto file = tree.file("f", "x");
  auto entry = links.api->getEntry(file);
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  const VDFileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  // The same inode number on another file system is another object.
  EXPECT_THROW(entry->deleteItem(VDFileIdentity{identity.device + 1, identity.inode}), VDPluginFileError);
  EXPECT_THROW(entry->deleteItem(VDFileIdentity{identity.device, identity.inode + 1}), VDPluginFileError);
  EXPECT_TRUE(present(file));
  entry->deleteItem(identity);
  EXPECT_FALSE(present(file));
}

TEST_F(DeletionTest, InodeOfAReplacedItemIsStale) {
  const auto file = tree.file("f", "old");
  auto entry = links.api->getEntry(file);
  const auto inode = entry->getInode();
  // A second name keeps the old file, so its inode number cannot be handed
  // to the replacement.
  std::filesystem::create_hard_link(file, tree.path("old"));
  std::filesystem::remove(file);
  tree.file("g", "new");
  std::filesystem::rename(tree.path("g"), file);
  ASSERT_NE(entry->getInode(), inode);
  EXPECT_THROW(entry->deleteItem(inode), VDPluginFileError);
  EXPECT_TRUE(present(file));
  EXPECT_TRUE(present(tree.path("old")));
}

// The folder is looked at, then replaced by a link to a folder outside
// before the removal runs: the removal must not go through the link.
TEST_F(DeletionTest, FolderSwappedForALinkIsNotFollowed) {
  tree.file("outside/precious", "keep");
  tree.file("victim/inner/file", "x");
  auto parent = files::openParent(tree.path("victim/inner"));
  const auto identity = files::statItem(parent);
  std::filesystem::rename(tree.path("victim/inner"), tree.path("moved"));
  tree.link("victim/inner", tree.path("outside"));
  std::vector<std::string> failed;
  files::removeItem(parent, identity, tree.path("victim/inner"), [&](const VDPlatformFileError&, const std::string& path) {
    failed.push_back(path);
    return true;
  });
  EXPECT_TRUE(present(tree.path("outside/precious")));
  EXPECT_TRUE(present(tree.path("victim/inner")));
  EXPECT_THAT(failed, ElementsAre(tree.path("victim/inner")));
  EXPECT_THROW(files::removeItem(parent, identity, tree.path("victim/inner"),
                                 [](const VDPlatformFileError&, const std::string&) { return false; }),
               VDPlatformFileError);
}

TEST_F(DeletionTest, FolderSwappedForAnotherFolderIsNotEmptied) {
  tree.file("victim/inner/file", "x");
  tree.file("other/precious", "keep");
  auto parent = files::openParent(tree.path("victim/inner"));
  const auto identity = files::statItem(parent);
  std::filesystem::rename(tree.path("victim/inner"), tree.path("moved"));
  std::filesystem::rename(tree.path("other"), tree.path("victim/inner"));
  EXPECT_THROW(files::removeItem(parent, identity, tree.path("victim/inner"),
                                 [](const VDPlatformFileError&, const std::string&) { return false; }),
               VDPlatformFileError);
  EXPECT_TRUE(present(tree.path("victim/inner/precious")));
}

TEST_F(DeletionTest, DelegateStopsAtTheSecondErrorOfOneItem) {
  EagerFileManagerDelegate delegate;
  const VDPlatformFileError error(EACCES, "unlinkat");
  const vorne::FileURL url("/Users/avery/x");
  EXPECT_TRUE(delegate.shouldProceedAfterError(error, url));
  EXPECT_FALSE(delegate.shouldProceedAfterError(error, url));
  ASSERT_EQ(delegate.failures().size(), 1u);
  EXPECT_THAT(delegate.failures()[0].description(), HasSubstr("Error deleting path: /Users/USER/x: "));
  EXPECT_EQ(links.events().size(), 1u);
  EXPECT_THAT(links.events()[0]->actions, ElementsAre(VDPathEventAction::Report));
}

}  // namespace
}  // namespace valdrin
