// The file API run by a user who is not root, in a Vorne machine entered as
// the console user: the folders and files root could read or remove anyway
// stop a walk or a deletion here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingFileAPILinks;
using testing::TemporaryTree;

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class UnprivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(::geteuid(), 0u) << "the machine must be entered as a user"; }
  RecordingFileAPILinks links;
  TemporaryTree tree;
};

TEST_F(UnprivilegedTest, UnreadableFolderIsListedAndSkipped) {
  tree.file("top/a/a1", "x");
  tree.file("top/b/b1", "x");
  tree.file("top/c", "x");
  ::chmod(tree.path("top/a").c_str(), 0);
  const auto children = links.api->getEntry(tree.path("top"))->asDirectory()->getChildren(3, false);
  std::vector<std::string> paths;
  for (const auto& entry : children) paths.push_back(entry->getPath());
  // The folder itself is listed, nothing inside it, and the walk goes on.
  EXPECT_THAT(paths, Contains(tree.path("top/a")));
  EXPECT_THAT(paths, Contains(tree.path("top/b/b1")));
  EXPECT_THAT(paths, Contains(tree.path("top/c")));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), tree.path("top/a/a1")), 0);
  EXPECT_THROW(links.api->getEntry(tree.path("top/a"))->asDirectory()->getChildren(), VDPlatformFileError);
  ::chmod(tree.path("top/a").c_str(), 0700);
}

TEST_F(UnprivilegedTest, PartialFailureCountsBothAndCarriesTheCauses) {
  tree.file("victim/locked/a", "x");
  tree.file("victim/free", "x");
  ::chmod(tree.path("victim/locked").c_str(), 0500);
  auto entry = links.api->getEntry(tree.path("victim"));
  try {
    entry->deleteItem();
    FAIL() << "no error";
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.errorCase(), VDPluginFileError::DeleteFailed);
    EXPECT_THAT(error.message(), HasSubstr(" - Failed: 3"));
  }
  ::chmod(tree.path("victim/locked").c_str(), 0700);
  EXPECT_FALSE(present(tree.path("victim/free")));
  EXPECT_TRUE(present(tree.path("victim/locked/a")));
  EXPECT_EQ(links.api->totalDeletions(), 1u);
  EXPECT_EQ(links.api->totalFailedDeletions(), 1u);
  // The deletion's own event is the first made; the reports of failed items follow.
  ASSERT_FALSE(links.events().empty());
  const auto& deletion = links.events().front();
  EXPECT_THAT(deletion->actions, ElementsAre(VDPathEventAction::PathDelete));
  ASSERT_EQ(deletion->statuses.size(), 1u);
  ASSERT_EQ(deletion->statuses[0].causedBy().size(), 3u);
  EXPECT_EQ(deletion->statuses[0].causedBy()[0].statusCode(), ValdrinPluginCompletionStatus::Code::FailedToRemediate);
  // One report event per failed item, before the deletion's own event is sent.
  EXPECT_EQ(links.events().size(), 4u);
}

}  // namespace
}  // namespace valdrin
