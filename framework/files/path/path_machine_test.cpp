// The file API as root in a private Vorne machine: immutable flags, trusted
// attributes, home folders, running processes and the computer-wide
// metadata search.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/path/process_entries.h"
#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/system/process/process_api.h"
#include "platform/fileflags/file_flags.h"
#include "platform/metadatasearch/metadata_query.h"
#include "platform/xattr/xattr.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RecordingFileAPILinks;
using testing::TemporaryTree;

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void setFlags(const std::string& path, std::uint32_t flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(vorne::fileflags::setFlags(fd, flags), 0) << std::strerror(errno);
  ::close(fd);
}

class PathMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { installFileAPIIntoProcessAPI(); }
  RecordingFileAPILinks links{VDFileAPILinks{nullptr, std::make_shared<ValdrinPluginProcessAPI>(), nullptr, {}}};
  TemporaryTree tree{"/Users/avery"};
};

TEST_F(PathMachineTest, ImmutableFlagsAreReadAndClearedOnTheItemItself) {
  const auto user = tree.file("user-locked", "x");
  const auto system = tree.file("system-locked", "x");
  const auto both = tree.file("both", "x");
  setFlags(user, vorne::fileflags::UF_IMMUTABLE);
  setFlags(system, vorne::fileflags::SF_IMMUTABLE);
  setFlags(both, vorne::fileflags::UF_IMMUTABLE | vorne::fileflags::SF_IMMUTABLE);
  EXPECT_EQ(links.api->getEntry(user)->getImmutableFlags().rawValue, VDImmutableFlags::user);
  EXPECT_EQ(links.api->getEntry(system)->getImmutableFlags().rawValue, VDImmutableFlags::system);
  EXPECT_EQ(links.api->getEntry(both)->getImmutableFlags().rawValue, 3);
  EXPECT_TRUE(links.api->getEntry(tree.file("plain"))->getImmutableFlags().isEmpty());
  EXPECT_THROW(links.api->getEntry(tree.path("gone"))->getImmutableFlags(), VDPlatformFileError);

  // A link to a locked file: deleting the link neither unlocks nor removes the file.
  const auto link = tree.link("link-to-locked", both);
  EXPECT_TRUE(links.api->getEntry(link)->getImmutableFlags().isEmpty());
  links.api->getEntry(link)->deleteItem();
  EXPECT_FALSE(present(link));
  EXPECT_EQ(links.api->getEntry(both)->getImmutableFlags().rawValue, 3);

  for (const auto& path : {user, system, both}) {
    links.api->getEntry(path)->deleteItem();
    EXPECT_FALSE(present(path)) << path;
  }
  EXPECT_EQ(links.api->totalDeletions(), 4u);
  EXPECT_EQ(links.events().back()->statuses.at(0).statusCode(), ValdrinPluginCompletionStatus::Code::Success);
}

TEST_F(PathMachineTest, LockedItemsInsideAFolderFailThatFolderOnly) {
  tree.file("victim/free", "x");
  const auto locked = tree.file("victim/inner/locked", "x");
  tree.file("victim/inner/other", "x");
  setFlags(locked, vorne::fileflags::SF_IMMUTABLE);
  try {
    links.api->getEntry(tree.path("victim"))->deleteItem();
    FAIL() << "no error";
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.errorCase(), VDPluginFileError::DeleteFailed);
    EXPECT_THAT(error.message(), HasSubstr(" - Failed: 3"));
  }
  EXPECT_FALSE(present(tree.path("victim/free")));
  EXPECT_FALSE(present(tree.path("victim/inner/other")));
  EXPECT_TRUE(present(locked));
  EXPECT_EQ(links.api->totalDeletions(), 1u);
  EXPECT_EQ(links.api->totalFailedDeletions(), 1u);
  // The deletion's own event is the first made; one report per failed item follows.
  ASSERT_EQ(links.events().size(), 4u);
  EXPECT_THAT(links.events()[0]->actions, ElementsAre(VDPathEventAction::PathDelete));
  EXPECT_EQ(links.events()[0]->statuses.at(0).causedBy().size(), 3u);
  setFlags(locked, 0);
}

TEST_F(PathMachineTest, TrustedAttributesAndLinksOwnAttributes) {
  const auto file = tree.file("f", "x");
  ASSERT_EQ(vorne::xattr::setxattr(file, "trusted.vorne.test", "1", 1, 0, 0), 0);
  EXPECT_EQ(links.api->getEntry(file)->getExtendedAttribute("trusted.vorne.test"), vorne::Data{'1'});
  const auto link = tree.link("l", file);
  ASSERT_EQ(vorne::xattr::setxattr(link, "trusted.vorne.test", "2", 1, 0, vorne::xattr::kNoFollow), 0);
  EXPECT_EQ(VDPluginPath(link).getExtendedAttribute("trusted.vorne.test"), vorne::Data{'2'});
}

TEST_F(PathMachineTest, HomeFolders) {
  const auto home = links.api->getHomeDirectory("avery");
  EXPECT_EQ(home->getPath(), "/Users/avery");
  EXPECT_NE(std::dynamic_pointer_cast<VDPluginDirectoryProtocol>(home), nullptr);
  EXPECT_THROW(links.api->getHomeDirectory("nobody-here"), VDPluginFileError);
  EXPECT_EQ(VDPluginPathProtocol::expandingTilde<VDPluginPath>("~avery/Library")->getPath(), "/Users/avery/Library");
  EXPECT_TRUE(VDPluginPath("/Users/avery/Library/x").hasPrefix(vorne::FileURL("/Users/avery")));
}

// The machine's own links ("/private/tmp" -> "/tmp" here, the other way
// round on other Vorne machines; "/var" and "/etc" alike) are followed on the
// way to an item, in either spelling; a link that anyone but root can have
// made is not, wherever it lies on the way.
TEST_F(PathMachineTest, DeletionGoesThroughTheMachinesOwnLinksOnly) {
  TemporaryTree temporary{"/tmp"};
  const auto viaPrivate = [](const std::string& path) { return "/private" + path; };
  const auto tmpFile = temporary.file("in-tmp", "x");
  const auto privateFile = temporary.file("in-private-tmp", "x");
  temporary.file("folder/inner/file", "x");
  // An item right inside the linked folder: its own folder is the link.
  const auto direct = "/tmp/valdrin-direct-" + std::to_string(::getpid());
  std::ofstream(direct) << "x";
  links.api->getEntry(viaPrivate(direct))->deleteItem();
  EXPECT_FALSE(present(direct));
  links.api->getEntry(tmpFile)->deleteItem();
  links.api->getEntry(viaPrivate(privateFile))->deleteItem();
  links.api->getEntry(viaPrivate(temporary.path("folder")))->deleteItem();
  EXPECT_FALSE(present(tmpFile));
  EXPECT_FALSE(present(privateFile));
  EXPECT_FALSE(present(temporary.path("folder")));

  std::filesystem::create_directories("/var/folders/zz");
  TemporaryTree folders{"/var/folders/zz"};
  const auto varFile = folders.file("T/item", "x");
  auto entry = links.api->getEntry(viaPrivate(varFile));
  EXPECT_TRUE(entry->getImmutableFlags().isEmpty());
  entry->deleteItem(entry->getInode());
  EXPECT_FALSE(present(varFile));
  EXPECT_EQ(links.api->totalFailedDeletions(), 0u);

  // A root-owned link in "/tmp", which everyone may write, and one in a
  // folder the console user owns.
  temporary.file("target/kept", "x");
  temporary.file("target/deeper/kept", "x");
  const auto inTmp = "/tmp/valdrin-link-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(temporary.path("target").c_str(), inTmp.c_str()), 0);
  const auto users = tree.folder("users-folder");
  ASSERT_EQ(::chown(users.c_str(), 501, 20), 0);
  const auto inUsers = tree.link("users-folder/link", temporary.path("target"));
  for (const auto& path : {inTmp + "/kept", viaPrivate(inTmp) + "/kept", inTmp + "/deeper/kept", inUsers + "/kept",
                           inUsers + "/deeper/kept"}) {
    EXPECT_THROW(links.api->getEntry(path)->deleteItem(), VDPlatformFileError) << path;
  }
  ::unlink(inTmp.c_str());
  EXPECT_TRUE(present(temporary.path("target/kept")));
  EXPECT_TRUE(present(temporary.path("target/deeper/kept")));
  EXPECT_EQ(links.api->totalFailedDeletions(), 5u);
}

// A program copied into the tree, started and left running until killed.
pid_t startCopy(const std::string& program, const std::vector<std::string>& arguments) {
  // Built before the fork: the child may not allocate.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return pid;
}

bool reaped(pid_t pid) {
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Shells are matched by their executable's path, which on this machine is
// never directly under "/bin" ("/bin" links to "/usr/bin"): the shell side
// is tested with processes of a test double.
TEST_F(PathMachineTest, ProcessesRunningFromAFolder) {
  const auto folder = tree.folder("Tool");
  tree.folder("Tool2");
  const auto program = folder + "/sleeper";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::copy_file("/bin/sleep", tree.path("Tool2/sleeper"));
  const pid_t inside = startCopy(program, {program, "30"});
  const pid_t sibling = startCopy(tree.path("Tool2/sleeper"), {"sleeper", "30"});

  auto entry = links.api->getEntry(folder);
  std::vector<std::int32_t> pids;
  for (const auto& process : entry->getProcesses(false)) pids.push_back(process->getPid());
  EXPECT_THAT(pids, ElementsAre(inside));

  entry->killProcesses(false);
  EXPECT_TRUE(reaped(inside));
  ::kill(sibling, SIGKILL);
  EXPECT_TRUE(reaped(sibling));
}

// The whole machine from "/", by name and by content type, in one pass each.
TEST_F(PathMachineTest, ComputerWideSearchFindsExactlyTheItems) {
  const auto marker = "valdrin-search-" + std::to_string(::getpid());
  tree.file("a/" + marker + ".vpak", "x");
  tree.file("b/c/" + marker + ".vpak", "x");
  tree.folder("b/" + marker + ".app");
  const vorne::Array computer{vorne::Value(vorne::metadata::kQueryScopeComputer)};
  const auto started = std::chrono::steady_clock::now();
  const std::vector<vorne::Value> byName{vorne::Value(vorne::metadata::kItemFSName), vorne::Value(marker + ".vpak")};
  const auto named = links.api->search(vorne::Predicate::compile("%K == %@", byName), computer);
  std::vector<std::string> paths;
  for (const auto& entry : named) paths.push_back(entry->getPath());
  EXPECT_THAT(paths, ElementsAre(tree.path("a/" + marker + ".vpak"), tree.path("b/c/" + marker + ".vpak")));
  const auto typed = links.api->search(
      "kVKItemContentType == 'com.orvel.application-bundle' AND kVKItemFSName BEGINSWITH '" + marker + "'", computer);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0]->getPath(), tree.path("b/" + marker + ".app"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * vorne::metadata::kDefaultTimeLimit);
}

}  // namespace
}  // namespace valdrin
