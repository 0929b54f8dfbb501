// The stand-in's calls against this test's own process and a child it forks,
// inside a Vorne machine.
#include "platform/process/process_info.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/pidfd.h"

namespace vorne {
namespace {

// A child that waits to be killed.
struct Child {
  // The initializer forks before the constructor body runs, so parent and child both enter that
  // body, and only the child sees a pid of 0.
  pid_t pid = ::fork();
  Child() {
    if (pid == 0) {
      // The loop goes back to waiting when a handled signal ends a pause, so the child never
      // leaves the constructor to run the test body a second time.
      for (;;) ::pause();
    }
  }
  // Killing alone would leave a zombie under the test process; reaping it as well keeps it out of
  // the child count that another test expects to be exactly 1.
  ~Child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ProcessInfo, ChildlessProcessHasAHintOfAtLeastOneAndNoChildren) {
  Child child;
  const int hint = proc_listchildpids(child.pid, nullptr, 0);
  EXPECT_GE(hint, 1);
  std::vector<std::int32_t> pids(static_cast<std::size_t>(hint) / 4);
  EXPECT_EQ(proc_listchildpids(child.pid, pids.data(), static_cast<int>(pids.size() * 4)), 0);

  const int ownHint = proc_listchildpids(::getpid(), nullptr, 0);
  std::vector<std::int32_t> own(static_cast<std::size_t>(ownHint) / 4);
  const int count = proc_listchildpids(::getpid(), own.data(), static_cast<int>(own.size() * 4));
  // The result counts pids, not bytes, and it is exact: a child left unreaped by an earlier test
  // would make it 2.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(own[0], child.pid);
  // Never more than the buffer holds.
  std::int32_t one = 0;
  // Three bytes hold 3 / 4 = 0 whole pids, so nothing is written although a child exists.
  EXPECT_EQ(proc_listchildpids(::getpid(), &one, 3), 0);
}

TEST(ProcessInfo, MissingProcessIsESRCH) {
  char name[33];
  errno = 0;
  EXPECT_EQ(proc_name(999999, name, sizeof name), 0);
  EXPECT_EQ(errno, ESRCH);
  // Failure is -1 here, since 0 is the valid answer for a process without children.
  EXPECT_EQ(proc_listchildpids(999999, nullptr, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  proc_bsdinfo info {};
  EXPECT_EQ(proc_pidinfo(999999, PROC_PIDTBSDINFO, 0, &info, sizeof info), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessInfo, DescriptorsAndTheirTypes) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int needed = proc_pidinfo(::getpid(), PROC_PIDLISTFDS, 0, nullptr, 0);
  // The two ends of the pair plus at least one descriptor that was already open: 3 records of 8
  // bytes, so 24 or more.
  ASSERT_GE(needed, static_cast<int>(3 * sizeof(proc_fdinfo)));
  std::vector<proc_fdinfo> records(static_cast<std::size_t>(needed) / sizeof(proc_fdinfo));
  const int written = proc_pidinfo(::getpid(), PROC_PIDLISTFDS, 0, records.data(),
                                   static_cast<int>(records.size() * sizeof(proc_fdinfo)));
  // The size asked for has spare room. Cutting to the bytes written (40 bytes are 5 records) drops
  // the zeroed tail, which would otherwise read as entries for descriptor 0.
  records.resize(static_cast<std::size_t>(written) / sizeof(proc_fdinfo));
  bool sawSocket = false;
  for (const auto& record : records) {
    if (record.proc_fd == pair[0]) {
      sawSocket = true;
      EXPECT_EQ(record.proc_fdtype, PROX_FDTYPE_SOCKET);
    }
  }
  EXPECT_TRUE(sawSocket);

  socket_fdinfo socket {};
  ASSERT_EQ(proc_pidfdinfo(::getpid(), pair[0], PROC_PIDFDSOCKETINFO, &socket, sizeof socket),
            static_cast<int>(sizeof socket));
  EXPECT_EQ(socket.psi.soi_family, VORNE_AF_UNIX);
  EXPECT_EQ(socket.psi.soi_kind, SOCKINFO_UN);
  // A socket is no vnode, and a closed descriptor reads as EBADF.
  vnode_fdinfowithpath vnode {};
  EXPECT_EQ(proc_pidfdinfo(::getpid(), pair[0], PROC_PIDFDVNODEPATHINFO, &vnode, sizeof vnode), 0);
  EXPECT_EQ(errno, EBADF);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(proc_pidfdinfo(::getpid(), pair[0], PROC_PIDFDSOCKETINFO, &socket, sizeof socket), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST(ProcessInfo, ArgumentBlockOfThisProcess) {
  std::int64_t argMax = 0;
  std::size_t size = sizeof argMax;
  const int argMaxName[] = {CTL_KERN, KERN_ARGMAX};
  ASSERT_EQ(sysctl(argMaxName, 2, &argMax, &size, nullptr, 0), 0);
  EXPECT_GE(argMax, 1 << 20);
  std::vector<char> block(static_cast<std::size_t>(argMax));
  size = block.size();
  const int name[] = {CTL_KERN, KERN_PROCARGS2, ::getpid()};
  ASSERT_EQ(sysctl(name, 3, block.data(), &size, nullptr, 0), 0);
  std::uint32_t argc = 0;
  // The count sits in a char buffer, so it is copied out rather than read through a cast pointer.
  std::memcpy(&argc, block.data(), 4);
  EXPECT_GE(argc, 1u);
  char path[1024];
  ASSERT_GT(proc_pidpath(::getpid(), path, sizeof path), 0);
  // The path starts right after the 4-byte count, and its NUL ends the comparison before the
  // padding and arguments.
  EXPECT_STREQ(block.data() + 4, path);
  // A small buffer gets the block's first bytes only.
  size = 6;
  // The size goes in as capacity and comes back as bytes written: 6 covers the 4-byte count and
  // two bytes of the path.
  ASSERT_EQ(sysctl(name, 3, block.data(), &size, nullptr, 0), 0);
  EXPECT_EQ(size, 6u);
}

TEST(ProcessInfo, SignalOnlyToTheProcessThatStartedThen) {
  Child child;
  proc_bsdinfo info {};
  ASSERT_EQ(proc_pidinfo(child.pid, PROC_PIDTBSDINFO, 0, &info, sizeof info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.pbi_ppid, static_cast<std::uint32_t>(::getpid()));
  // One microsecond off is already another process, so even SIGKILL must not be delivered.
  EXPECT_EQ(proc_signal_started(child.pid, info.pbi_start_tvsec, info.pbi_start_tvusec + 1, SIGKILL), -1);
  EXPECT_EQ(errno, ESRCH);
  // Signal 0 delivers nothing and only asks whether the pid still exists.
  EXPECT_EQ(::kill(child.pid, 0), 0);
  EXPECT_EQ(proc_signal_started(child.pid, info.pbi_start_tvsec, info.pbi_start_tvusec, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// A pid handed at once to a new process (the machine's pid namespace lets
// the test set the last pid) mostly starts within the same tick: the start
// time cannot tell the two apart, the identity noted before can.
TEST(ProcessInfo, SignalWithAnIdentityNeverReachesAProcessThatReusedThePid) {
  // Counts the rounds in which the pid really came back; without the final check on it, the test
  // could pass having compared nothing.
  int reused = 0;
  for (int round = 0; round < 50; ++round) {
    auto first = std::make_unique<Child>();
    const pid_t pid = first->pid;
    proc_bsdinfo info {};
    ASSERT_EQ(proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info), static_cast<int>(sizeof info));
    // The identity has to be read while the first child still holds the pid.
    const auto identity = processIdentity(pid);
    ASSERT_TRUE(identity.has_value()) << "no pidfs on this kernel";
    // Ends and reaps the first child now, because its pid is not free for reuse until it has been
    // reaped.
    first.reset();
    // The next fork tries the number after the one written: for pid 500 this writes 499. The
    // temporary stream is flushed and closed at the end of this statement, before the second child
    // is forked.
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
    Child second;
    if (second.pid != pid) continue;
    ++reused;
    EXPECT_EQ(proc_signal_started(pid, info.pbi_start_tvsec, info.pbi_start_tvusec, SIGKILL, identity), -1);
    EXPECT_EQ(errno, ESRCH);
    // With WNOHANG, 0 means the second child has not ended, so the signal did not reach it.
    EXPECT_EQ(::waitpid(second.pid, nullptr, WNOHANG), 0) << "round " << round;
  }
  EXPECT_GT(reused, 0);
}

// Second half of the size-then-fill pattern: allocates from the byte size, fills, and trims to
// what was written. A result of -1 is clamped to 0, since converted to an unsigned size it would
// ask for a huge vector.
std::vector<std::int32_t> listed(int bytes, const std::function<int(void*, int)>& fill) {
  std::vector<std::int32_t> pids(static_cast<std::size_t>(bytes) / 4);
  const int written = fill(pids.data(), static_cast<int>(pids.size() * 4));
  EXPECT_GE(written, 0);
  pids.resize(static_cast<std::size_t>(std::max(written, 0)) / 4);
  return pids;
}

TEST(ProcessInfo, ListPidsAnswersBytesOfEveryPid) {
  Child child;
  const int size = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  ASSERT_GT(size, 0);
  const auto pids = listed(size, [](void* b, int n) { return proc_listpids(PROC_ALL_PIDS, 0, b, n); });
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid), pids.end());
  EXPECT_EQ(proc_listpids(2, 0, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ProcessInfo, ListPidsPathFindsTheDescriptorHoldersOnly) {
  char path[] = "/tmp/heldXXXXXX";
  // Replaces the X characters in place, so path names the real file afterwards.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  Child holder;  // inherits the descriptor
  ::close(fd);
  Child other;   // forked after the close: holds nothing
  const auto query = [&](const char* p) {
    const int size = proc_listpidspath(PROC_ALL_PIDS, 0, p, 0, nullptr, 0);
    EXPECT_GT(size, 0);
    return listed(size, [&](void* b, int n) { return proc_listpidspath(PROC_ALL_PIDS, 0, p, 0, b, n); });
  };
  // The parent closed its own copy before asking, which leaves the first child as the sole holder
  // and allows an exact comparison.
  EXPECT_EQ(query(path), std::vector<std::int32_t>{holder.pid});

  // A working directory is no open descriptor.
  char cwd[4096] = {};
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const auto cwdHolders = query(cwd);
  // The second child inherited this working directory, yet must not be listed for it.
  EXPECT_EQ(std::find(cwdHolders.begin(), cwdHolders.end(), other.pid), cwdHolders.end());
  ::unlink(path);
  EXPECT_EQ(proc_listpidspath(PROC_ALL_PIDS, 0, "/tmp/no-such-file", 0, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessInfo, BsdRecordCarriesRunStateAndName) {
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  // WNOWAIT waits for the exit but leaves the child unreaped, so it is certain to be a zombie when
  // its record is read.
  siginfo_t exited {};
  ::waitid(P_PID, static_cast<id_t>(zombie), &exited, WEXITED | WNOWAIT);
  proc_bsdinfo info {};
  ASSERT_EQ(proc_pidinfo(zombie, PROC_PIDTBSDINFO, 0, &info, sizeof info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.pbi_status, SZOMB);
  ::waitpid(zombie, nullptr, 0);

  ASSERT_EQ(proc_pidinfo(::getpid(), PROC_PIDTBSDINFO, 0, &info, sizeof info), static_cast<int>(sizeof info));
  // A process asking about itself is running at that moment.
  EXPECT_EQ(info.pbi_status, SRUN);
  char name[33] = {};
  ASSERT_GT(proc_name(::getpid(), name, sizeof name), 0);
  // A name of 32 bytes fills the field without a NUL, so the length is bounded by the field size.
  EXPECT_EQ(std::string(info.pbi_name, strnlen(info.pbi_name, sizeof info.pbi_name)), name);
}

}  // namespace
}  // namespace vorne
