// File removal, trash and disabling in a temporary folder of the host; the
// flags, links planted by users, the plist cache and applications are tested
// in a Vorne machine (removal_machine_test.cpp).

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/files/path/testing/temporary_tree.h"
#include "engine/utilities/removal/file_removal.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using FileSystemUtils::FileRemovalResult;
namespace fs = std::filesystem;

constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Reads with lstat, so a symbolic link reports its own mode and not its target's. The mask 07777
// drops the file type bits, so 0100755 comes back as 0755.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class FileRemoval : public ::testing::Test {
 protected:

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  // Creates missing parent folders, so a later call can bring back a bundle that an earlier step
  // moved away. The mode is set with chmod after the write because the umask would otherwise trim
  // it.
  void makeFile(const std::string& relative, mode_t mode = 0644) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative)) << "x";
    ::chmod(path(relative).c_str(), mode);
  }
  // An application bundle whose Info.plist names `executable`.
  void makeBundle(const std::string& relative, const std::string& executable) const {
    // The executable itself is not made here: a test adds it under Contents/Vorne, or leaves it
    // out to reach the fallback on the bundle folder.
    fs::create_directories(path(relative + "/Contents/Vorne"));
    std::ofstream(path(relative + "/Contents/Info.plist"))
        << vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", executable},
                                                         {"CFBundleIdentifier", "com.orvel.test"}});
  }

  vorne::messagetracer::testing::CapturedRecords tracer_;
  vorne::log::testing::CapturedLog log_;
  valdrin::testing::TemporaryTree tree_;
  // Initialised from tree_, so it must stay declared after it.
  const std::string root_ = tree_.root();
};

TEST_F(FileRemoval, RemovesFilesAndFoldersAndNeverWhatALinkNames) {
  makeFile("file");
  makeFile("folder/inner/deep");
  makeFile("outside/kept");
  // This link and the next lead to the folder that holds outside/kept. A removal that followed
  // either would delete that file, which is checked after the loop.
  fs::create_symlink(path("outside"), path("folder/inner/to-outside"));
  fs::create_symlink(path("outside"), path("link"));
  // The trailing slash must still name the folder, while an empty path and a tilde with an unknown
  // user count as nothing there, not as failures.
  const struct {
    std::string path;
    FileRemovalResult result;
  } cases[] = {
      {path("file"), FileRemovalResult::Succeeded},
      {path("folder") + "/", FileRemovalResult::Succeeded},
      {path("link"), FileRemovalResult::Succeeded},
      {path("missing"), FileRemovalResult::FileDoesNotExist},
      {"", FileRemovalResult::FileDoesNotExist},
      {"~nosuchuser/x", FileRemovalResult::FileDoesNotExist},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUtils::removeFile(c.path), c.result) << c.path;
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.path;
  }
  EXPECT_TRUE(fs::exists(path("outside/kept")));
  EXPECT_THAT(tracer_.records(), IsEmpty());
}

TEST_F(FileRemoval, TheRootIsNeverRemoved) {
  EXPECT_EQ(FileSystemUtils::removeFile("/"), FileRemovalResult::Failed);
  // The name part of "/" is empty, so the message ends right after its space. The same text
  // reaches the tracer and the log, where "err" stands in front of it.
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ElementsAre("Error removing file "));
  EXPECT_THAT(log_.messages(), ElementsAre("err Error removing file "));
}

TEST_F(FileRemoval, ResultsComeFromTheirRawValues) {
  EXPECT_EQ(FileSystemUtils::fileRemovalResult(0), FileRemovalResult::Succeeded);
  EXPECT_EQ(FileSystemUtils::fileRemovalResult(1), FileRemovalResult::Failed);
  EXPECT_EQ(FileSystemUtils::fileRemovalResult(2), FileRemovalResult::FileDoesNotExist);
  // 3 is the first value past the enumerators and 255 the largest a uint8_t holds.
  EXPECT_EQ(FileSystemUtils::fileRemovalResult(3), std::nullopt);
  EXPECT_EQ(FileSystemUtils::fileRemovalResult(255), std::nullopt);
  const DisableFailed error(DisableFailed::fileModesChangeFail);
  EXPECT_EQ(error.domain(), "ZNKCore.DisableFailed");
  // fileModesChangeFail stands second in Case, and counting from 0 gives it code 1; reordering the
  // enumerators would change it.
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.text(), "fileModesChangeFail");
  EXPECT_EQ(error, DisableFailed(DisableFailed::fileModesChangeFail));
}

TEST_F(FileRemoval, MoveToTrashNeverReplacesWhatIsThere) {
  makeFile("Applications/X.app/Contents/x");
  fs::create_directories(path("Trash"));
  EXPECT_TRUE(FileSystemUtils::moveToTrash(path("Applications/X.app"), path("Trash")));
  EXPECT_TRUE(fs::exists(path("Trash/X.app/Contents/x")));
  // The first move took the source away, so this builds a second X.app that holds only "new".
  // Where that file is found afterwards tells a refused move from one that replaced or merged into
  // the trashed bundle.
  makeFile("Applications/X.app/new");
  EXPECT_FALSE(FileSystemUtils::moveToTrash(path("Applications/X.app"), path("Trash")));
  EXPECT_TRUE(fs::exists(path("Applications/X.app/new")));
  EXPECT_FALSE(fs::exists(path("Trash/X.app/new")));
  EXPECT_FALSE(FileSystemUtils::moveToTrash(path("Applications/missing.app"), path("Trash")));
  EXPECT_FALSE(FileSystemUtils::moveToTrash(path("Applications/X.app"), path("missing-trash")));
  EXPECT_FALSE(FileSystemUtils::moveToTrash("/", path("Trash")));
  // One message for each refused move: the occupied destination, the missing item, the missing
  // trash folder and the root.
  EXPECT_THAT(tracer_.values(kErrors, kErrorKey), ElementsAre("Moving file to trash folder failed.",
                                                              "Moving file to trash folder failed.",
                                                              "Moving file to trash folder failed.",
                                                              "Moving file to trash folder failed."));
}

TEST_F(FileRemoval, DisableAppTakesExecuteBitsFromTheMainExecutableOnly) {
  makeBundle("X.app", "X");
  makeFile("X.app/Contents/Vorne/X", 0755);
  ::chmod(path("X.app").c_str(), 0755);
  FileSystemUtils::disableApp(path("X.app"));
  EXPECT_EQ(modeOf(path("X.app/Contents/Vorne/X")), 0644u);
  EXPECT_EQ(modeOf(path("X.app")), 0755u);

  makeFile("tool", 0755);
  FileSystemUtils::disableApp(path("tool"));
  EXPECT_EQ(modeOf(path("tool")), 0644u);

  // Kept as the platform does it: without its executable the bundle folder is the target.
  makeBundle("NoExecutable.app", "Gone");
  ::chmod(path("NoExecutable.app").c_str(), 0755);
  // Contents/Vorne/Gone does not exist. Mode 0644 takes the search bit from the bundle folder, so
  // an ordinary user cannot reach anything below it until the chmod after the check restores 0755.
  FileSystemUtils::disableApp(path("NoExecutable.app"));
  EXPECT_EQ(modeOf(path("NoExecutable.app")), 0644u);
  ::chmod(path("NoExecutable.app").c_str(), 0755);

  // An executable that links to a program elsewhere: the program keeps its bits.
  makeBundle("Linked.app", "Linked");
  makeFile("program", 0755);
  fs::create_symlink(path("program"), path("Linked.app/Contents/Vorne/Linked"));
  // Turns the outcome into a value: the thrown case, or nothing when the call succeeds, so an
  // unexpected success fails the comparison too.
  const auto thrown = [](const std::string& target) -> std::optional<DisableFailed::Case> {
    try {
      FileSystemUtils::disableApp(target);
    } catch (const DisableFailed& error) {
      return error.errorCase();
    }
    return std::nullopt;
  };
  EXPECT_EQ(thrown(path("Linked.app")), DisableFailed::fileModesChangeFail);
  EXPECT_EQ(modeOf(path("program")), 0755u);
  EXPECT_EQ(thrown(path("missing")), DisableFailed::fileDoesNotExist);
  fs::create_directories(path("Empty.app"));
  // Without an Info.plist the bundle names no executable, so the fallback to the bundle folder
  // does not apply.
  EXPECT_EQ(thrown(path("Empty.app")), DisableFailed::fileDoesNotExist);
  // A plain folder keeps its search bit: only a bundle folder is ever changed.
  fs::create_directories(path("Folder"));
  ::chmod(path("Folder").c_str(), 0755);
  EXPECT_EQ(thrown(path("Folder")), DisableFailed::fileDoesNotExist);
  EXPECT_EQ(thrown(path("Folder/")), DisableFailed::fileDoesNotExist);
  EXPECT_EQ(modeOf(path("Folder")), 0755u);
}

}  // namespace
}  // namespace valdrin::engine
