// Familyc894981 made directly, as no run makes it, over this machine's
// processes: programs holding the pattern are reported, one whose file was
// deleted after the snapshot is not.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/core/testing/scripted_family.h"
#include "engine/families/Familyc894981/familyc894981.h"
#include "engine/utilities/descrambler/descramble.h"

namespace valdrin::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;

// A copy of the machine's sleep with `marker` after its code, started with
// an hour to wait.
class MarkedSleeper {
 public:
  // Returns once the child runs the copied program, or after about five seconds of waiting. The
  // marker is written before the start, since a running executable cannot be opened for writing.
  MarkedSleeper(const fs::path& path, const std::string& marker) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    // Appending leaves the program itself unchanged, and bytes after its end do not stop it from
    // running.
    std::ofstream(path, std::ios::app | std::ios::binary) << marker;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path.c_str(), path.c_str(), "3600", nullptr);
      ::_exit(127);
    }
    std::error_code error;
    // Until exec takes effect, the child's exe link still names the test program. The loop polls
    // up to 500 times, 10 ms apart, and the error argument keeps a failed read from throwing.
    for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) != path; ++i)
      ::usleep(10000);
  }
  ~MarkedSleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(Familyc894981Machine, ReportsTheRunningProgramsThatHoldThePattern) {
  // Taken from the family itself, so the test does not spell the pattern out.
  const auto plain = descrambleBytes(Familyc894981(true).processPattern());
  const std::string pattern(plain.begin(), plain.end());
  const fs::path folder = "/Library/Application Support/ValdrinTest/c894981";
  MarkedSleeper first(folder / "marked", pattern);
  // The text in front shows that the pattern may start anywhere in the appended bytes.
  MarkedSleeper second(folder / "marked-too", "c894981 " + pattern);
  MarkedSleeper unmarked(folder / "unmarked", "c894981 a sleeper without the pattern");
  MarkedSleeper vanishing(folder / "vanishing", pattern);

  // Has to come after the sleepers have started and before the file is removed: the vanished
  // program must be in the snapshot for the check to meet a path without a file.
  ZNKProcessInfoCollector::shared();
  fs::remove(folder / "vanishing");
  testing::CycleCapture capture;
  Familyc894981 user(false);
  // The user run goes first, so the capture is still empty when the root run begins.
  EXPECT_THAT(user.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
  Familyc894981 root(true);
  EXPECT_THAT(root.primaryCheck(), IsEmpty());
  std::vector<std::string> reported;
  for (const auto& report : capture.reports()) {
    EXPECT_EQ(report, (CapturedReport{report.fileName, "detection", "detected", "VORNE.c894981"}));
    reported.push_back(report.fileName);
  }
  // Sorted because the reports come in the snapshot's order, which the test does not fix.
  std::sort(reported.begin(), reported.end());
  EXPECT_THAT(reported, ElementsAre((folder / "marked").string(), (folder / "marked-too").string()));
}

}  // namespace
}  // namespace valdrin::engine
