// The planting kit's own steps in a Vorne machine, where the family
// plantings use them: what it lays belongs to the owner it was given, a
// folder laid again replaces the old one, and a sleeper started for a user
// runs as that user, in a session of its own, as the program laid.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/families/testing/planting_kit.h"
#include "platform/values/plist_io.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;

uid_t ownerOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlantingKitMachine, LaysItemsForTheirOwnerAndStartsTheSleeperAsThatUser) {
  const auto avery = consoleUser();
  EXPECT_EQ(inHomeOf("~/Library/x", avery), "/Users/avery/Library/x");
  EXPECT_EQ(inHomeOf("~", rootUser()), "/var/root");
  EXPECT_EQ(inHomeOf("/Users/Shared/x", avery), "/Users/Shared/x");

  // Folders made on the way belong to the owner, so a run as that user can
  // remove what it finds.
  const fs::path folder = "/Users/avery/Library/Planted/.Data";
  layMarkerFile(folder / "old", avery.owner);
  layFolder(folder, avery.owner);
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_EQ(ownerOf(folder), avery.owner.uid);
  EXPECT_EQ(ownerOf(folder.parent_path()), avery.owner.uid);
  EXPECT_NE(contentOf(folder / "contents").find("not malware"), std::string::npos);

  const auto program = layFixtureBundle("/Applications/Planted.app", "com.valdrintest.planted", "Planted", avery.owner);
  EXPECT_EQ(program, "/Applications/Planted.app/Contents/Vorne/Planted");
  const auto info = vorne::readPropertyList(contentOf("/Applications/Planted.app/Contents/Info.plist"));
  ASSERT_TRUE(info.asDictionary());
  EXPECT_EQ(info.asDictionary()->at("CFBundleExecutable"), vorne::Value("Planted"));
  EXPECT_EQ(ownerOf(program), avery.owner.uid);
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);

  const fs::path sleeper = "/Users/avery/Library/Application Support/Planted/helperd";
  const pid_t pid = startSleeper(sleeper, avery.owner);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), sleeper);
  EXPECT_EQ(ownerOf("/proc/" + std::to_string(pid)), avery.owner.uid);
  EXPECT_EQ(::getsid(pid), pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The sleeper holds its listener and its connection as 3 and 4, and nothing
// else of the planting's (an open file here).
TEST(PlantingKitMachine, StartsASleeperHoldingOneConnectionAndOneListener) {
  std::ofstream openFile("/tmp/held-by-the-planting");
  const fs::path sleeper = "/Library/Application Support/Planted/connected";
  const auto started = startSleeperHoldingConnection(sleeper, rootUser().owner);
  const std::string fds = "/proc/" + std::to_string(started.pid) + "/fd/";
  std::vector<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(fds)) descriptors.push_back(entry.path().filename().string());
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  for (const char* fd : {"3", "4"}) EXPECT_EQ(fs::read_symlink(fds + fd).string().rfind("socket:", 0), 0u) << fd;
  EXPECT_EQ(started.peer.rfind("127.0.0.1:", 0), 0u) << started.peer;
  ::kill(started.pid, SIGKILL);
  ::waitpid(started.pid, nullptr, 0);
}

}  // namespace
}  // namespace valdrin::testing
