// The engine's removals in a Vorne machine, as root and as the console user
// (avery, uid 501): immutable flags, links planted at and inside removed
// paths, the trash, disabling, quitting applications and the Servio plist
// cache of each domain. Each case runs in a fresh machine.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "engine/utilities/removal/file_removal.h"
#include "platform/fileflags/file_flags.h"
#include "platform/messagetracer/testing.h"
#include "platform/posix/unique_fd.h"
#include "tests/support/console_user_child.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using FileSystemUtils::FileRemovalResult;
namespace fs = std::filesystem;

constexpr uid_t kAvery = 501;
constexpr gid_t kStaff = 20;
constexpr const char* kAveryHome = "/Users/avery";
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Replaces the whole content of an existing file and creates missing parent folders. A failed
// ASSERT in this helper leaves only the helper: the test records the failure and goes on.
void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void writeJob(const std::string& path, const vorne::Dictionary& job) {
  writeText(path, vorne::writeXmlPropertyList(job));
}

// Opens the item first because the flags are set through a descriptor. Tests call this last in
// their setup, since an immutable item would refuse later writes and changes of owner.
void setFlags(const std::string& path, std::uint32_t flags) {
  const vorne::UniqueFd fd(vorne::fileflags::openForFlags(AT_FDCWD, path.c_str()));
  ASSERT_TRUE(fd) << path;
  ASSERT_EQ(vorne::fileflags::setFlags(fd.get(), flags), 0) << path;
}

// Gives the item and everything below it to avery. lchown changes a link and not its target, and
// neither symlink_status nor the iterator's default options enter a linked folder, so a planted
// link cannot hand system files to the user.
void chownTree(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kAvery, kStaff), 0);
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) ::lchown(entry.path().c_str(), kAvery, kStaff);
  }
}

// The work returns its findings as one string, and the test compares that string outside the work
// instead of asserting within it.
std::string asAvery(const std::function<std::string()>& work) { return valdrin::testing::answerAsConsoleUser(work); }

// Ends every line with a newline, the last one too, so expected answers must do the same; an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> pathsOf(const PlistStore::Plists& plists) {
  std::vector<std::string> paths;
  for (const auto& plist : plists) paths.push_back(plist->plistPath());
  return paths;
}

TEST(EngineRemovalMachine, RootClearsBothFlagsOfFilesAndFolders) {
  setRunningAsRoot(true);
  vorne::messagetracer::testing::CapturedRecords tracer;
  const std::string file = "/Library/Application Support/Evil/payload";
  const std::string folder = "/Library/Application Support/Evil/folder";
  writeText(file, "x");
  writeText(folder + "/inner", "x");
  // The file carries both flags at once, so clearing just one would leave it locked. The folder
  // below is not empty: while it is immutable its entries cannot be unlinked, so its flag has to
  // go before its content.
  setFlags(file, vorne::fileflags::UF_IMMUTABLE | vorne::fileflags::SF_IMMUTABLE);
  setFlags(folder, vorne::fileflags::UF_IMMUTABLE);
  EXPECT_EQ(FileSystemUtils::removeFile(file), FileRemovalResult::Succeeded);
  EXPECT_EQ(FileSystemUtils::removeFile(folder), FileRemovalResult::Succeeded);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_THAT(tracer.records(), IsEmpty());
}

TEST(EngineRemovalMachine, AUserCannotClearAFlagAndSaysWhy) {
  const std::string home = kAveryHome;
  writeText(home + "/flagged", "x");
  writeText(home + "/plain", "x");
  chownTree(home + "/flagged");
  chownTree(home + "/plain");
  // Set after chownTree, because an immutable file refuses a change of owner.
  setFlags(home + "/flagged", vorne::fileflags::UF_IMMUTABLE);
  // The root setting is turned off inside the work, and the tracer is created there too, so it
  // captures what these two calls log. The tilde paths must lead to avery's home for the checks
  // below to hold.
  const std::string answer = asAvery([] {
    setRunningAsRoot(false);
    vorne::messagetracer::testing::CapturedRecords tracer;
    const auto flagged = FileSystemUtils::removeFile("~/flagged");
    const auto plain = FileSystemUtils::removeFile("~/plain");
    return std::to_string(static_cast<int>(flagged)) + " " + std::to_string(static_cast<int>(plain)) + "\n" +
           join(tracer.values(kErrors, kErrorKey));
  });
  // "1 0" is Failed for the flagged file and Succeeded for the plain one. Two messages follow for
  // the flagged file, as the removal is still tried after its flag could not be cleared; the plain
  // file adds none.
  EXPECT_EQ(answer, "1 0\nUnable to clear the uchg lock for flagged\nError removing file flagged\n");
  EXPECT_TRUE(fs::exists(home + "/flagged"));
  EXPECT_FALSE(fs::exists(home + "/plain"));
}

TEST(EngineRemovalMachine, PlantedLinksAreRemovedAsLinksAndTheirTargetsStay) {
  setRunningAsRoot(true);
  const std::string library = std::string(kAveryHome) + "/Library";
  const std::string target = "/System/Library/CoreServices";
  writeText(target + "/keep", "system");
  // A link at the removed path, one inside a removed folder, and one a user
  // made in place of a folder on the way to the removed path.
  fs::create_symlink(target, library + "/at-path");
  fs::create_directories(library + "/folder");
  fs::create_symlink(target, library + "/folder/inside");
  // Followed, on-the-way/CoreServices/keep would be the system's own keep file, so removing that
  // path has to fail.
  fs::create_symlink("/System/Library", library + "/on-the-way");
  // The links were made by root and have to belong to avery to count as planted by someone else.
  chownTree(library + "/at-path");
  chownTree(library + "/folder");
  chownTree(library + "/on-the-way");
  EXPECT_EQ(FileSystemUtils::removeFile(library + "/at-path"), FileRemovalResult::Succeeded);
  EXPECT_EQ(FileSystemUtils::removeFile(library + "/folder"), FileRemovalResult::Succeeded);
  // The result is Failed and not FileDoesNotExist: a refused link on the way is reported as an
  // error, not as a missing item.
  EXPECT_EQ(FileSystemUtils::removeFile(library + "/on-the-way/CoreServices/keep"), FileRemovalResult::Failed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(library + "/at-path")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(library + "/folder")));
  EXPECT_TRUE(fs::exists(target + "/keep"));
}

TEST(EngineRemovalMachine, RemovingAJobPlistPrunesTheRootCacheOnly) {
  setRunningAsRoot(true);
  const vorne::Dictionary job{{"ProgramArguments", vorne::Array{"/Library/Evil/agent"}}, {"RunAtLoad", true}};
  writeJob("/Library/LaunchAgents/com.x.plist", job);
  // This name contains ".plist" but does not end in it. The job is loaded into the cache like the
  // others, yet removing its file does not prune it.
  writeJob("/Library/LaunchAgents/a.plist.bak", job);
  writeJob("/Library/LaunchDaemons/com.y.plist", job);
  writeJob(std::string(kAveryHome) + "/Library/LaunchAgents/com.user.plist", job);
  // The first use loads the cache; one slash in every path.
  EXPECT_THAT(pathsOf(PlistStore::plists({"/Library/Evil/agent"}, {"RunAtLoad"})),
              UnorderedElementsAre("/Library/LaunchAgents/com.x.plist", "/Library/LaunchAgents/a.plist.bak",
                                   "/Library/LaunchDaemons/com.y.plist"));
  EXPECT_EQ(FileSystemUtils::removeFile("/Library/LaunchAgents/com.x.plist"), FileRemovalResult::Succeeded);
  EXPECT_EQ(FileSystemUtils::removeFile("/Library/LaunchAgents/a.plist.bak"), FileRemovalResult::Succeeded);
  ASSERT_TRUE(PlistStore::systemPlists());
  // Reads the cached list directly. A search through plists() would drop a.plist.bak because its
  // file is gone, as the next test shows, and would hide that the removal left it in place.
  EXPECT_THAT(pathsOf(*PlistStore::systemPlists()),
              UnorderedElementsAre("/Library/LaunchAgents/a.plist.bak", "/Library/LaunchDaemons/com.y.plist"));
  // Running as root filled just the system list; the user list was not created, and avery's agent
  // was missing from the search above.
  EXPECT_FALSE(PlistStore::userPlists());
}

TEST(EngineRemovalMachine, TheCacheIsLoadedOnceAndDropsJobsDeletedBehindIt) {
  setRunningAsRoot(true);
  // RunAtLoad is false here, yet the search for that key below still finds the job, so having the
  // key is enough whatever its value. The job also names its program with Program instead of
  // ProgramArguments.
  const vorne::Dictionary job{{"Program", "/Library/Evil/agent"}, {"RunAtLoad", false}};
  writeJob("/Library/LaunchDaemons/com.a.plist", job);
  writeJob("/Library/LaunchDaemons/com.b.plist", job);
  writeJob("/Library/LaunchDaemons/com.empty.plist", {{"ProgramArguments", vorne::Array{}}});
  vorne::Dictionary big = job;
  // 20 * 1024 = 20480 bytes of padding keep this job out of the cache: four files are written and
  // three are cached.
  big["Padding"] = std::string(20 * 1024, 'p');
  writeJob("/Library/LaunchDaemons/com.big.plist", big);
  EXPECT_THAT(pathsOf(PlistStore::plists({}, {})),
              UnorderedElementsAre("/Library/LaunchDaemons/com.a.plist", "/Library/LaunchDaemons/com.b.plist"));
  EXPECT_EQ(PlistStore::systemPlists()->size(), 3u);  // the empty-arguments job is cached, never returned
  // Deleted without the file removal, and one added after the first use.
  fs::remove("/Library/LaunchDaemons/com.a.plist");
  writeJob("/Library/LaunchDaemons/com.late.plist", job);
  // com.a is dropped because its file is gone, and com.late stays unseen because the folder is not
  // read again. The cache shrinks from 3 to 2: com.b and the job with empty arguments.
  EXPECT_THAT(pathsOf(PlistStore::plists({"/Library/Evil/agent"}, {"RunAtLoad"})),
              ElementsAre("/Library/LaunchDaemons/com.b.plist"));
  EXPECT_EQ(PlistStore::systemPlists()->size(), 2u);
  // Given 30000 as its second argument, Plist reads the padded file that the cache left out. The
  // single Program string comes back as a list of one argument.
  EXPECT_EQ(Plist("/Library/LaunchDaemons/com.big.plist", 30000).programArguments(),
            std::vector<std::string>{"/Library/Evil/agent"});
}

TEST(EngineRemovalMachine, AUsersCacheHoldsOnlyItsOwnAgents) {
  // Both files name the same program, so the search alone would match either; only the domain
  // keeps com.system out of the answer.
  const vorne::Dictionary job{{"ProgramArguments", vorne::Array{"/Users/avery/.evil"}}};
  writeJob("/Library/LaunchAgents/com.system.plist", job);
  writeJob(std::string(kAveryHome) + "/Library/LaunchAgents/com.user.plist", job);
  chownTree(std::string(kAveryHome) + "/Library/LaunchAgents/com.user.plist");
  const std::string answer = asAvery([] {
    setRunningAsRoot(false);
    std::string text = join(pathsOf(PlistStore::plists({"/Users/avery/.evil"}, {})));
    text += PlistStore::systemPlists() ? "system cached\n" : "no system cache\n";
    // The path is given with a tilde while the cache holds /Users/avery/..., so pruning works on
    // the expanded path. The count of 0 that follows shows that the entry was found.
    FileSystemUtils::removeFile("~/Library/LaunchAgents/com.user.plist");
    text += std::to_string(PlistStore::userPlists()->size()) + "\n";
    return text;
  });
  EXPECT_EQ(answer, "/Users/avery/Library/LaunchAgents/com.user.plist\nno system cache\n0\n");
}

TEST(EngineRemovalMachine, TrashTakesTheItemWithoutReplacingOrFollowing) {
  setRunningAsRoot(true);
  vorne::messagetracer::testing::CapturedRecords tracer;
  const std::string trash = std::string(kAveryHome) + "/.Trash";
  writeText("/Applications/X.app/Contents/Info.plist", "first");
  EXPECT_TRUE(FileSystemUtils::moveToTrash("/Applications/X.app", trash));
  EXPECT_TRUE(fs::exists(trash + "/X.app/Contents/Info.plist"));
  // The first move emptied the source, so this builds a new bundle under the same name to collide
  // with the one in the trash.
  writeText("/Applications/X.app/Contents/Info.plist", "second");
  EXPECT_FALSE(FileSystemUtils::moveToTrash("/Applications/X.app", trash));
  EXPECT_TRUE(fs::exists("/Applications/X.app"));
  // A trash folder the user replaced with a link to a system folder.
  fs::rename(trash, std::string(kAveryHome) + "/OldTrash");
  fs::create_symlink("/System/Library", trash);
  // Root made the link, so it is handed to avery to stand for one that the user planted. Followed,
  // it would put the bundle at /System/Library/X.app.
  chownTree(trash);
  EXPECT_FALSE(FileSystemUtils::moveToTrash("/Applications/X.app", trash));
  EXPECT_FALSE(fs::exists("/System/Library/X.app"));
  EXPECT_THAT(tracer.values(kErrors, kErrorKey),
              ElementsAre("Moving file to trash folder failed.", "Moving file to trash folder failed."));
}

TEST(EngineRemovalMachine, DisablingNeverReachesThroughALinkedExecutable) {
  // Writes just the Info.plist; each bundle's executable is added separately, once as a real file
  // and once as a link.
  const auto bundle = [](const std::string& path, const std::string& executable) {
    writeText(path + "/Contents/Info.plist",
              vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", executable}}));
  };
  bundle("/Applications/Good.app", "Good");
  writeText("/Applications/Good.app/Contents/Vorne/Good", "#!/bin/sh\n", 0755);
  bundle("/Applications/Linked.app", "Linked");
  fs::create_directories("/Applications/Linked.app/Contents/Vorne");
  fs::create_symlink("/bin/true", "/Applications/Linked.app/Contents/Vorne/Linked");
  struct stat before {};
  // stat follows links, so this is the mode of the program that finally runs, even where /bin/true
  // is itself a link.
  ASSERT_EQ(::stat("/bin/true", &before), 0);
  FileSystemUtils::disableApp("/Applications/Good.app");
  struct stat after {};
  ASSERT_EQ(::stat("/Applications/Good.app/Contents/Vorne/Good", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  try {
    FileSystemUtils::disableApp("/Applications/Linked.app");
    // Reached only when nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE() << "a linked executable was disabled";
  } catch (const DisableFailed& error) {
    EXPECT_EQ(error.errorCase(), DisableFailed::fileModesChangeFail);
  }
  ASSERT_EQ(::stat("/bin/true", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// Two instances of a fixture application: a copy of sleep as its main executable.
TEST(EngineRemovalMachine, TerminateAppAsksOnlyTheOldestInstanceToQuit) {
  const std::string executable = "/Applications/Fixture.app/Contents/Vorne/Fixture";
  writeText("/Applications/Fixture.app/Contents/Info.plist",
            vorne::writeXmlPropertyList(
                vorne::Dictionary{{"CFBundleExecutable", "Fixture"}, {"CFBundleIdentifier", "com.orvel.fixture"}}));
  fs::create_directories(fs::path(executable).parent_path());
  // A copy and not a link, because /proc/<pid>/exe names the resolved file: through a link it
  // would show the system's sleep and not the bundle's executable. copy_file carries the execute
  // bits over.
  fs::copy_file("/bin/sleep", executable);
  // Returns the child's process id to the parent. If exec fails, _exit ends the child at once, so
  // it does not run the rest of the test a second time.
  const auto start = [&executable] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(executable.c_str(), "Fixture", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };
  const pid_t older = start();
  // Start times have a resolution of a clock tick: the younger starts visibly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t younger = start();
  // Both run the fixture once they have exec'd; a loaded machine may take a while.
  const auto runsFixture = [&executable](pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable;
  };
  // Waits at most 500 * 20 ms = 10 s, well within the 60 s that the instances sleep.
  for (int wait = 0; wait < 500 && !(runsFixture(older) && runsFixture(younger)); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(FileSystemUtils::terminateApp("com.orvel.nothing"));
  EXPECT_TRUE(FileSystemUtils::terminateApp("com.orvel.fixture"));
  int status = 0;
  // Blocks until the older instance has ended, so the status is final when it is read. sleep does
  // not handle SIGTERM, so the request shows as death by that signal and not as an exit code.
  ASSERT_EQ(::waitpid(older, &status, 0), older);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // With WNOHANG, 0 means that the child exists and has not changed state; its process id here
  // would mean it had quit too.
  EXPECT_EQ(::waitpid(younger, &status, WNOHANG), 0);  // still running
  ::kill(younger, SIGKILL);
  ::waitpid(younger, &status, 0);
}

}  // namespace
}  // namespace valdrin::engine
