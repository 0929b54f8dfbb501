// A checked script is deleted only while its path still names the file
// whose content was read; whatever was swapped in after the check stays.
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "plugins/Gorvash/checked_script.h"

namespace valdrin {
namespace {

using testing::RecordingFileAPILinks;
using testing::TemporaryTree;

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// One way of tampering with the path and the outcome it must have; the test body is the same for
// all cases.
struct SwapCase {
  const char* name;
  // Done between the check and the deletion; returns the path of what must
  // survive (empty when the script itself must be gone).
  std::function<std::string(const TemporaryTree&, const std::string& script)> swap;
  // Whether deleteItem() must succeed. When false, it must throw and something must still be at
  // the script's path.
  bool deleted;
};

// The fixture is built anew for each case, so no case sees the files of another.
class CheckedScriptTest : public ::testing::TestWithParam<SwapCase> {
 protected:
  RecordingFileAPILinks links;
  TemporaryTree tree;
};

TEST_P(CheckedScriptTest, DeletesOnlyTheFileThatWasChecked) {
  const auto script = tree.file("job.sh", "#!/bin/sh\n# checked content\n");
  CheckedScriptFile entry(script);
  // This read is the check: it fixes the inode that the deletion will accept, so it has to come
  // before the swap.
  const auto content = entry.getContent();
  ASSERT_EQ(std::string(content.begin(), content.end()), "#!/bin/sh\n# checked content\n");

  const auto survivor = GetParam().swap(tree, script);
  if (GetParam().deleted) {
    EXPECT_NO_THROW(entry.deleteItem());
    EXPECT_FALSE(present(script));
  } else {
    EXPECT_ANY_THROW(entry.deleteItem());
    // What is found here is the swapped-in item; the checked script has already lost this name.
    EXPECT_TRUE(present(script));
  }
  // For the link case the survivor is the link's target, which the check of the script's path does
  // not cover.
  if (!survivor.empty()) {
    EXPECT_TRUE(present(survivor)) << survivor;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CheckedScriptTest,
    ::testing::Values(
        SwapCase{"Unchanged", [](const TemporaryTree&, const std::string&) { return std::string(); }, true},
        SwapCase{"RewrittenInPlace",
                 [](const TemporaryTree& tree, const std::string&) {
                   // The entry remembers an inode, not bytes, so changed text in the same file
                   // does not stop the deletion. The case depends on tree.file() writing into the
                   // existing file.
                   tree.file("job.sh", "other content, same file");
                   return std::string();
                 },
                 true},
        SwapCase{"ReplacedByAnotherFile",
                 [](const TemporaryTree& tree, const std::string& script) {
                   // The rename brings another inode to the script's path, so the remembered
                   // number no longer fits.
                   const auto other = tree.file("precious", "not checked");
                   ::rename(other.c_str(), script.c_str());
                   return script;
                 },
                 false},
        SwapCase{"ReplacedByALinkToAFile",
                 [](const TemporaryTree& tree, const std::string& script) {
                   // A deletion that followed the link would remove this file, which is why it is
                   // the one returned as survivor.
                   const auto precious = tree.file("outside/precious", "not checked");
                   ::unlink(script.c_str());
                   tree.link("job.sh", precious);
                   return precious;
                 },
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The two are refused at different points: O_NOFOLLOW makes opening the link fail, while the
// folder can be opened for reading and is turned away by the regular-file test.
TEST(CheckedScriptReads, ALinkOrAFolderIsNotReadAndNothingIsDeletedUnchecked) {
  RecordingFileAPILinks links;
  TemporaryTree tree;
  const auto precious = tree.file("precious", "not a script");
  const auto link = tree.link("link.sh", precious);
  const auto folder = tree.folder("folder.sh");

  for (const auto& path : {link, folder}) {
    CheckedScriptFile entry(path);
    EXPECT_ANY_THROW(entry.getContent()) << path;
    // With no inode remembered, deleteItem() throws before it reaches the base class's deletion.
    EXPECT_FALSE(entry.checkedInode()) << path;
    EXPECT_ANY_THROW(entry.deleteItem()) << path;
    EXPECT_TRUE(present(path)) << path;
  }
  EXPECT_TRUE(present(precious));
}

}  // namespace
}  // namespace valdrin
