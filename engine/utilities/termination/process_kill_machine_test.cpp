// Killing processes of this machine: children the test forks, some as other
// users. The machine's own pid namespace keeps any stray signal in it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "engine/utilities/termination/process_kill.h"
#include "tests/support/half_full_descriptor_table.h"

namespace valdrin::engine {
namespace {

// A child that waits to be killed, optionally as another user.
struct Child {
  pid_t pid = -1;
  explicit Child(uid_t uid = 0) {
    pid = ::fork();
    if (pid == 0) {
      if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      for (;;) ::pause();
    }
  }
  bool alive() const { return ::kill(pid, 0) == 0; }
  ~Child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(KillProcess, RefusesPidsThatNameNoSingleOtherProcess) {
  Child bystander;
  EXPECT_EQ(killProcess(0), ZNKProcessKillResult::ProcessDoesNotExist);
  EXPECT_EQ(killProcess(-1), ZNKProcessKillResult::ProcessDoesNotExist);
  EXPECT_EQ(killProcess(-bystander.pid), ZNKProcessKillResult::ProcessDoesNotExist);
  EXPECT_EQ(killProcess(::getpid()), ZNKProcessKillResult::NoPermission);
  EXPECT_TRUE(bystander.alive());
}

TEST(KillProcess, MissingZombieAndLiveChildren) {
  EXPECT_EQ(killProcess(0x3ffffff), ZNKProcessKillResult::ProcessDoesNotExist);

  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t exited {};
  ::waitid(P_PID, static_cast<id_t>(zombie), &exited, WEXITED | WNOWAIT);
  EXPECT_EQ(killProcess(zombie), ZNKProcessKillResult::ProcessIsZombie);
  ::waitpid(zombie, nullptr, 0);

  Child target;
  EXPECT_EQ(killProcess(target.pid), ZNKProcessKillResult::Success);
  int status = 0;
  ASSERT_EQ(::waitpid(target.pid, &status, 0), target.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A user may end only its own processes: another user's is refused without
// a signal, its own is ended.
TEST(KillProcess, AsAUserOnlyOwnProcesses) {
  constexpr uid_t kOwner = 4101;
  constexpr uid_t kOther = 4102;
  Child foreign(kOwner);
  Child own(kOther);
  const pid_t caller = ::fork();
  if (caller == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(10);
    if (killProcess(foreign.pid) != ZNKProcessKillResult::NoPermission) ::_exit(11);
    if (killProcess(own.pid) != ZNKProcessKillResult::Success) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(foreign.alive());
  ASSERT_EQ(::waitpid(own.pid, &status, 0), own.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Inside one call, after the record is read: the process ends and the pid
// namespace's last pid (ours to set in this machine) hands its pid to a new
// process at once, mostly within the same start-time tick. With the
// descriptor table past half its limit, as in a caller holding many files,
// no round may kill the newcomer.
TEST(KillProcess, NeverReachesAProcessThatReusedThePidDuringTheCall) {
  const testing::HalfFullDescriptorTable halfFull;
  ASSERT_TRUE(halfFull.ready());

  pid_t newcomer = -1;
  setKillProcessSignalHookForTesting([&newcomer](pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
    newcomer = ::fork();
    if (newcomer == 0) {
      for (;;) ::pause();
    }
  });
  int reused = 0;
  for (int round = 0; round < 300; ++round) {
    const pid_t target = ::fork();
    if (target == 0) {
      for (;;) ::pause();
    }
    ASSERT_GT(target, 0);
    const ZNKProcessKillResult result = killProcess(target);
    ASSERT_GT(newcomer, 0);
    if (newcomer == target) {
      ++reused;
      EXPECT_EQ(result, ZNKProcessKillResult::UnknownError) << "round " << round;
    }
    EXPECT_EQ(::waitpid(newcomer, nullptr, WNOHANG), 0) << "the newcomer was killed in round " << round;
    ::kill(newcomer, SIGKILL);
    ::waitpid(newcomer, nullptr, 0);
  }
  setKillProcessSignalHookForTesting(nullptr);
  std::cout << reused << " of 300 pids reused during the call\n";
  EXPECT_GT(reused, 0);
}

TEST(PidsHoldingOpen, FindsTheHoldersOfAFileAndAFolder) {
  const std::string path = "/tmp/held-by-children";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  Child first;
  Child second;
  ::close(fd);
  Child none;
  auto holders = pidsHoldingOpen(path);
  std::sort(holders.begin(), holders.end());
  std::vector<pid_t> expected{first.pid, second.pid};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(holders, expected);
  ::unlink(path.c_str());

  const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const auto folderHolders = pidsHoldingOpen("/tmp");
  EXPECT_NE(std::find(folderHolders.begin(), folderHolders.end(), ::getpid()), folderHolders.end());
  ::close(folder);
}

}  // namespace
}  // namespace valdrin::engine
