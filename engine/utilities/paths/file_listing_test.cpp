// Listing and searching folders, in a temporary folder: existence, names,
// the recursive listing that never follows a link, key files and bundles.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/files/path/testing/temporary_tree.h"
#include "engine/utilities/paths/file_entry.h"
#include "engine/utilities/paths/file_listing.h"
#include "framework/runtime/utilities/tilde.h"
#include "platform/log/testing.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Gives each test a fresh temporary tree, with helpers that take paths relative to its root.
class FileListing : public ::testing::Test {
 protected:

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  // Creates the missing parent folders too, so a test can name a deep path directly. The temporary
  // stream is closed at the end of its statement, so the byte is written before the helper
  // returns.
  void makeFile(const std::string& relative) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative)) << "x";
  }

  valdrin::testing::TemporaryTree tree_;
  // Must stay declared after tree_: members are initialized in order of declaration, and this one
  // reads from it.
  const std::string root_ = tree_.root();
};

TEST_F(FileListing, FileExistsFollowsLinksAndRefusesTheEmptyText) {
  makeFile("file");
  fs::create_symlink(path("file"), path("link"));
  // A link can be created without its target; stat then fails on it, which is why the dangling
  // link counts as missing below.
  fs::create_symlink(path("missing"), path("dangling"));
  EXPECT_FALSE(FileSystemUtils::fileExists(""));
  EXPECT_TRUE(FileSystemUtils::fileExists("~"));
  EXPECT_TRUE(FileSystemUtils::fileExists("/"));
  EXPECT_TRUE(FileSystemUtils::fileExists(path("file")));
  EXPECT_TRUE(FileSystemUtils::fileExists(path("link")));
  EXPECT_FALSE(FileSystemUtils::fileExists(path("dangling")));
  // A home folder that cannot be found makes the answer false and raises no error.
  EXPECT_FALSE(FileSystemUtils::fileExists("~nosuchuser/x"));
}

TEST(FileName, IsTheLastComponentOfTheExpandedPath) {
  // "/tmp/x/tmp" holds its last component twice, which shows that only the parent is cut away. The
  // trailing slash in "/a/b/" stays part of the name, and bytes that are not valid UTF-8 pass
  // through unchanged.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/Users/a/Library/x.plist", "x.plist"}, {"~/Downloads/a.dmg", "a.dmg"}, {"/x", "x"}, {"x", "x"},
      {"/a/b/", "b/"}, {"/", ""}, {"", ""}, {"/tmp/x/tmp", "tmp"}, {"a\nb/c\xff", "c\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSystemUtils::fileName(c.path), c.name) << c.path;
  // "~" is the home folder itself: its own last component.
  EXPECT_EQ(FileSystemUtils::fileName("~"), fs::path(currentUserHomeDirectory()).filename().string());
}

TEST_F(FileListing, RecursiveContentsListsLinksButNeverEntersThem) {
  makeFile("top/a/inner");
  makeFile("top/b");
  const std::string oddName = std::string("line\nfeed\xff") + std::string(245, 'n');  // 255 bytes, the longest name
  makeFile("top/" + oddName);
  // The folder inside the link's target would appear as "a/to-outside/secret" if the walk entered
  // links.
  fs::create_directories(path("outside/secret"));
  fs::create_symlink(path("outside"), path("top/a/to-outside"));
  // Points back at an ancestor, so following it would list the same tree again and again.
  fs::create_symlink(path("top"), path("top/a/loop"));
  // Each folder comes right before what it holds, and siblings are in byte order: "inner", "loop",
  // "to-outside" below "a", then "b", then the odd name starting with "l".
  EXPECT_THAT(FileSystemUtils::recursiveContents(path("top")),
              ElementsAre("a", "a/inner", "a/loop", "a/to-outside", "b", oddName));
  EXPECT_THAT(FileSystemUtils::recursiveContents(path("missing")), IsEmpty());
  // A plain file given as the folder answers like a missing one.
  EXPECT_THAT(FileSystemUtils::recursiveContents(path("top/b")), IsEmpty());
}

TEST_F(FileListing, RecursiveContentsOfAHundredThousandEntries) {
  fs::create_directories(path("many"));
  // Files are created relative to this descriptor, so the long folder path is not resolved again
  // for each of them.
  const vorne::UniqueFd folder(::open(path("many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 100000; ++i) {
    // Closed at the end of each round; keeping them all would run into the limit on open
    // descriptors.
    const vorne::UniqueFd file(::openat(folder.get(), std::to_string(i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // Stops the test at the first file that cannot be created, so that a wrong count below speaks
    // of the listing and not of the setup.
    ASSERT_TRUE(file);
  }
  EXPECT_EQ(FileSystemUtils::recursiveContents(path("many")).size(), 100000u);
}

TEST_F(FileListing, DirectoryContainsEntryNamedExactly) {
  makeFile("folder/Name.plist");
  EXPECT_TRUE(FileSystemUtils::directoryContainsEntryNamed(path("folder"), "Name.plist"));
  // Names are compared byte for byte and not looked up by path, so this holds even on a file
  // system that ignores case.
  EXPECT_FALSE(FileSystemUtils::directoryContainsEntryNamed(path("folder"), "name.plist"));
  EXPECT_FALSE(FileSystemUtils::directoryContainsEntryNamed(path("missing"), "Name.plist"));
}

TEST_F(FileListing, FindKeyFileTakesTheFirstQualifyingEntry) {
  // In name order "other.plist" comes first, then 123, 456, the doubled suffix, and
  // "upd_upd_9.plist" last, because "u" sorts after the digits.
  for (const char* name : {"upd_123.plist", "upd_456.plist", "upd_7.plist.plist", "other.plist", "upd_upd_9.plist"}) {
    makeFile(std::string("agents/") + name);
  }
  const std::string folder = path("agents");
  // Each case gives the arguments and the expected name and key. Excluding 123 and then 456 moves
  // the answer on to "upd_upd_9.plist", past the entry with the doubled suffix, and its key "9"
  // shows that every occurrence of the prefix is removed. With an empty prefix "other.plist" wins
  // as the first name.
  const struct {
    std::string prefix, suffix;
    std::vector<std::string> excluding;
    std::string fileName, key;
  } cases[] = {
      {"upd_", ".plist", {}, "upd_123.plist", "123"},
      {"upd_", ".plist", {folder + "/upd_123.plist"}, "upd_456.plist", "456"},
      {"upd_", ".plist", {folder + "/upd_123.plist", folder + "/upd_456.plist"}, "upd_upd_9.plist", "9"},
      {"upd_7", ".plist", {}, "", ""},  // its suffix also occurs earlier in the name
      {"", ".plist", {}, "other.plist", "other"},
      {"upd_", "", {}, "", ""},  // an empty suffix never holds
      {"none_", ".plist", {}, "", ""},
  };
  for (const auto& c : cases) {
    const auto found = FileSystemUtils::findKeyFile(folder, c.prefix, c.suffix, c.excluding, false);
    EXPECT_EQ(found.fileName, c.fileName) << c.prefix << " " << c.suffix;
    EXPECT_EQ(found.key, c.key) << c.prefix << " " << c.suffix;
  }
  EXPECT_EQ(FileSystemUtils::findKeyFile(path("missing"), "upd_", ".plist", {}, false).fileName, keyFileNotFound());
  // One listing gives the names the search gives one after another.
  EXPECT_THAT(FileSystemUtils::keyFileNames(folder, "upd_", ".plist"),
              ElementsAre("upd_123.plist", "upd_456.plist", "upd_upd_9.plist"));
  // An empty prefix would accept every name, so the empty result comes from the missing folder.
  EXPECT_THAT(FileSystemUtils::keyFileNames(path("missing"), "", ".plist"), ::testing::IsEmpty());
}

TEST_F(FileListing, FindKeyFileDoesNotRecurseAndSaysSo) {
  // This file would qualify without recursion, so the empty answer below is due to the flag.
  makeFile("agents/upd_123.plist");
  // Set up before the call, so that the line logged by the call is captured.
  vorne::log::testing::CapturedLog log;
  const auto found = FileSystemUtils::findKeyFile(path("agents"), "upd_", ".plist", {}, true);
  EXPECT_EQ(found.fileName, "");
  EXPECT_EQ(found.key, "");
  // Also proves that nothing else was logged.
  EXPECT_THAT(log.messages(), ElementsAre("Recursing for key files is not supported"));
}

TEST_F(FileListing, BundleLookupsClimbVorneContentsAndApp) {
  makeFile("apps/Foo.app/Contents/Vorne/Foo");
  makeFile("lone/Bar.app/Contents/Vorne/Bar");
  const std::string foo = path("apps/Foo.app/Contents/Vorne/Foo");
  const std::string bar = path("lone/Bar.app/Contents/Vorne/Bar");
  EXPECT_EQ(FileSystemUtils::appBundlePath(foo), path("apps/Foo.app"));
  // So far the bundle is alone in "apps"; the file made next adds a neighbour, and the same
  // question then gives nothing.
  EXPECT_EQ(FileSystemUtils::soleAppBundlePath(foo), path("apps/Foo.app"));
  makeFile("apps/Other.app/x");
  EXPECT_EQ(FileSystemUtils::soleAppBundlePath(foo), std::nullopt);
  // A neighbour in "apps" has no effect on the bundle in "lone".
  EXPECT_EQ(FileSystemUtils::soleAppBundlePath(bar), path("lone/Bar.app"));
  // The first three fail at different steps of the climb: "/opt/x" does not end in "Contents",
  // "/x.app/Contents" does not end in "Vorne", and "/x" does not end in ".app". The rest are too
  // short to have the three parents.
  const struct {
    const char* executable;
  } none[] = {{"/opt/x/MyVorne/tool"}, {"/x.app/Contents/tool"}, {"/x/Contents/Vorne/tool"}, {""}, {"/"}, {"~"}};
  for (const auto& c : none) {
    EXPECT_EQ(FileSystemUtils::appBundlePath(c.executable), std::nullopt) << c.executable;
    EXPECT_EQ(FileSystemUtils::soleAppBundlePath(c.executable), std::nullopt) << c.executable;
  }
  // Any folder name ending in the letters passes: the test is on the whole text.
  EXPECT_EQ(FileSystemUtils::appBundlePath("/A.app/MyContents/NotVorne/tool"), "/A.app");
}

TEST(FileEntry, InitializersFillTheDefaults) {
  const FileEntry plain("~/x");
  EXPECT_EQ(plain.filePath(), "~/x");
  EXPECT_EQ(plain.permissionString(), "undefined");
  EXPECT_FALSE(plain.isRootFile());
  const FileEntry root("/x", true);
  EXPECT_EQ(root.permissionString(), "undefined");
  EXPECT_TRUE(root.isRootFile());
  // Guards the overload for literals: without it the pointer would convert to bool, giving the
  // text "undefined" and a root entry, which the next two checks would catch.
  const FileEntry mode("/x", "-rwxr-xr-x");
  EXPECT_EQ(mode.permissionString(), "-rwxr-xr-x");
  EXPECT_FALSE(mode.isRootFile());
  FileEntry all("/x", "-rw-r--r--", true);
  // Changes the path alone, after construction with all three arguments.
  all.setFilePath("/y");
  EXPECT_EQ(all.filePath(), "/y");
  EXPECT_EQ(keyFileNotFound(), "");
}

}  // namespace
}  // namespace valdrin::engine
