// The process API against processes this test starts, inside a Vorne machine
// (its own pid namespace: nothing outside is visible or touched).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/internet_address.h"
#include "framework/system/process/kill_report.h"
#include "framework/system/process/process_api.h"
#include "framework/system/process/testing/helper_process.h"
#include "framework/system/process/testing/recording_file_entries.h"
#include "platform/log/testing.h"
#include "platform/posix/unique_fd.h"
#include "platform/process/process_info.h"
#include "tests/support/half_full_descriptor_table.h"

// posix_spawn() below hands this on, so the spawned program gets the test's own environment.
extern char** environ;

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::HelperProcess;
using testing::RecordingFileEntries;
using vorne::log::testing::CapturedLog;

// A child that waits to be killed; it calls nothing but pause() (this
// process may have threads).
pid_t forkSleeper() {
  const pid_t pid = ::fork();
  // pause() returns after a handled signal, so the loop puts the child back to sleep and it never
  // runs on into the test code. A failed fork passes -1 to the caller.
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// Ends a direct child and collects it, so its pid is free again on return. The pid must be
// positive: with -1, kill() would signal every process it may, which is why the tests check the
// fork or spawn first.
void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> startOf(pid_t pid) {
  vorne::proc_bsdinfo info {};
  // Only a complete record counts. A failed or short read gives no start time instead of zeros
  // that look like one.
  if (vorne::proc_pidinfo(pid, vorne::PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info)) {
    return std::nullopt;
  }
  return std::make_pair(info.pbi_start_tvsec, info.pbi_start_tvusec);
}

// Keeps every status and counts the sends, so a test can tell one report from a doubled or unsent
// one.
struct RecordedKill : VDProcessKillReport {
  std::string process;
  std::vector<ValdrinPluginCompletionStatus> statuses;
  int sent = 0;
  void setStatus(const ValdrinPluginCompletionStatus& status) override { statuses.push_back(status); }
  void send() override { ++sent; }
};

class ProcessMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installProcessFileEntries(std::make_shared<RecordingFileEntries>());
    installProcessKillReporter([this](VDProcessProtocol& process) {
      // Each kill gets a fresh record. The fixture therefore holds the latest report only, and a
      // null one means that the reporter was never called.
      report = std::make_shared<RecordedKill>();
      report->process = process.description();
      return report;
    });
  }
  // The installed lambda captures this fixture, so it has to be removed before the fixture is
  // destroyed. Clearing it also lets a test outside the fixture run without a reporter.
  void TearDown() override {
    installProcessKillReporter({});
    installProcessFileEntries(nullptr);
  }

  template <typename Entry>
  static std::string pathOf(const std::shared_ptr<Entry>& entry) {
    return RecordingFileEntries::recordOf(entry).path;
  }

  std::shared_ptr<RecordedKill> report;
  ValdrinPluginProcessAPI api;
};

TEST_F(ProcessMachineTest, NamePathArgumentsAndEnvironment) {
  CapturedLog log;
  HelperProcess helper({"--", "one", "two words", "\xff\xfe", "last"},
                       {"VD_A=b=c", "VD_B==d", "=VD_C", "VD_D=", "VD_SECRET=hunter2"});
  auto process = api.getProcess(helper.pid());
  EXPECT_EQ(process->getName(), "valdrin_process_helper");
  EXPECT_EQ(process->description(), "VDProcess[" + std::to_string(helper.pid()) + ":valdrin_process_helper]");
  EXPECT_EQ(pathOf(process->getExecutable()), helper.executable());
  // The bytes ff fe are not valid UTF-8, and that argument is missing from the result. The others
  // keep their order: five were passed after the executable, four come back.
  EXPECT_THAT(process->getArguments(), ElementsAre(helper.executable(), "--", "one", "two words", "last"));

  const auto environment = process->getEnvironment();
  // The expected pairs are those of splitting at every '=' and dropping empty pieces: the first
  // piece is the key, the second the value, or empty if there is none. So VD_A=b=c gives b and
  // loses c, VD_B==d gives d, and =VD_C becomes a key with an empty value.
  EXPECT_THAT(environment, Contains(Pair("VD_A", "b")));
  EXPECT_THAT(environment, Contains(Pair("VD_B", "d")));
  EXPECT_THAT(environment, Contains(Pair("VD_C", "")));
  EXPECT_THAT(environment, Contains(Pair("VD_D", "")));
  EXPECT_THAT(environment, Contains(Pair("VD_SECRET", "hunter2")));

  // The environment reaches the log only as private text.
  for (const auto& entry : log.entries()) EXPECT_THAT(entry.message, ::testing::Not(HasSubstr("hunter2")));
  // The second read asks for private text too. It shows that the line really was logged, so the
  // check above did not pass merely because nothing was written.
  vorne::log::ReadOptions everything;
  everything.includePrivate = true;
  EXPECT_THAT(log.messages(everything), Contains("Env: VD_SECRET=hunter2"));
}

TEST_F(ProcessMachineTest, WorkingDirectoryOpenFilesAndDescriptors) {
  ::mkdir("/tmp/work dir", 0755);
  std::ofstream("/tmp/work dir/held.txt") << "x";
  HelperProcess helper({"--chdir", "/tmp/work dir", "--open", "/tmp/work dir/held.txt"});
  auto process = api.getProcess(helper.pid());
  EXPECT_EQ(pathOf(process->getWorkingDirectory()), "/tmp/work dir");

  std::vector<std::string> open;
  for (const auto& path : process->getOpenPaths()) open.push_back(pathOf(path));
  EXPECT_THAT(open, Contains("/tmp/work dir/held.txt"));

  // A file removed while held open reads under the path it was opened with.
  ::unlink("/tmp/work dir/held.txt");
  // The list is emptied so that the check after the removal cannot pass on a path left from the
  // first listing.
  open.clear();
  for (const auto& path : process->getOpenPaths()) open.push_back(pathOf(path));
  EXPECT_THAT(open, Contains("/tmp/work dir/held.txt"));

  // A descriptor's recorded path is its number as text, so numbers are compared as strings. 3 is
  // the first one past standard input, output and error.
  std::vector<std::string> numbers;
  for (const auto& descriptor : process->getFileDescriptors()) numbers.push_back(pathOf(descriptor));
  EXPECT_THAT(numbers, Contains("0"));
  EXPECT_THAT(numbers, Contains("3"));
}

TEST_F(ProcessMachineTest, SocketsOfEveryKind) {
  CapturedLog log;
  HelperProcess helper({"--tcp", "--udp", "--unix", "/tmp/helper.sock", "--netlink"});
  auto process = api.getProcess(helper.pid());
  const auto sockets = process->getSockets();
  // Each of the four options opens one socket. The exact count catches a socket that is lost or
  // listed twice before the kinds are told apart.
  ASSERT_EQ(sockets.size(), 4u);

  int tcp = 0, udp = 0, unix = 0, kernel = 0;
  for (const auto& socket : sockets) {
    // The order of the casts matters. A TCP socket is also a VDInternetSocketProtocol, so the
    // narrower type is tried first; the other way round it would be counted as UDP.
    if (auto* listening = dynamic_cast<VDTCPSocketProtocol*>(socket.get())) {
      ++tcp;
      EXPECT_EQ(listening->getState(), VDSocketState::Listening);
      EXPECT_EQ(listening->getLocalPort(), helper.tcpPort());
      EXPECT_EQ(listening->getLocalAddress()->getIP(), "127.0.0.1");
      // A listening socket has no peer, so its remote address is the all-zero one.
      EXPECT_EQ(listening->getRemoteAddress()->getIP(), "0.0.0.0");
      EXPECT_EQ(socket->description(),
                "VDInternetSocket[" + std::to_string(helper.tcpPort()) + ":Listening]");
    } else if (auto* datagram = dynamic_cast<VDInternetSocketProtocol*>(socket.get())) {
      ++udp;
      EXPECT_EQ(socket->getProtocol(), VDSocketProtocolType::UDP);
      EXPECT_EQ(datagram->getLocalPort(), helper.udpPort());
      EXPECT_EQ(socket->description(), "VDInternetSocket[" + std::to_string(helper.udpPort()) + "]");
    } else if (auto* local = dynamic_cast<VDUnixSocket*>(socket.get())) {
      ++unix;
      EXPECT_STREQ(local->info().psi.soi_proto.pri_un.unsi_addr.sun_path, "/tmp/helper.sock");
      // A socket file is no regular file, so it has no file entry.
      EXPECT_ANY_THROW(local->getPath());
      EXPECT_EQ(socket->description(), "VDUnixSocket");
    } else {
      // What is left is the netlink socket. It has no class of its own and stays a plain VDSocket,
      // whose description shows the type from the family and the protocol from the record kind.
      ++kernel;
      EXPECT_EQ(socket->getType(), VDSocketType::KernelEvent);
      EXPECT_EQ(socket->description(), "VDSocket[KernelEvent:Other]");
    }
  }
  EXPECT_EQ(tcp, 1);
  EXPECT_EQ(udp, 1);
  EXPECT_EQ(unix, 1);
  EXPECT_EQ(kernel, 1);
  vorne::log::ReadOptions everything;
  everything.includePrivate = true;
  EXPECT_THAT(log.messages(everything), Contains("Socket: VDSocket[KernelEvent:Other]"));
}

TEST_F(ProcessMachineTest, ChildrenAndParent) {
  HelperProcess helper({"--child"});
  auto process = api.getProcess(helper.pid());
  const auto children = process->getChildren();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->getPid(), helper.child());
  // A process without children has an empty list, not an error.
  EXPECT_TRUE(children[0]->getChildren().empty());
  // The link is checked from both ends: the helper lists the child, and the child names the helper
  // as its parent.
  EXPECT_EQ(children[0]->getParent()->getPid(), helper.pid());
  // The helper is started by this test, so the test's own pid is the top of the chain.
  EXPECT_EQ(process->getParent()->getPid(), ::getpid());
}

TEST_F(ProcessMachineTest, AllProcessesAreListedInAscendingOrder) {
  HelperProcess helper({});
  // Both settings must keep the order, the helper and the test itself, as neither of those two
  // counts as a platform binary. Pid 0 may appear in neither list.
  for (bool excludePlatform : {false, true}) {
    std::vector<std::int32_t> pids;
    for (const auto& process : api.getAllProcesses(excludePlatform)) pids.push_back(process->getPid());
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_THAT(pids, Contains(helper.pid()));
    EXPECT_THAT(pids, Contains(::getpid()));
    EXPECT_THAT(pids, ::testing::Not(Contains(0)));
  }
}

// /usr/bin/sleep is the system's own program (root's, in a system folder);
// the helper lives in the build tree.
TEST_F(ProcessMachineTest, ExcludingPlatformBinariesLeavesThemOut) {
  HelperProcess helper({});
  // posix_spawn() takes pointers to non-const characters but does not write through them, so the
  // literals are cast. The null entry ends the list.
  char* argv[] = {const_cast<char*>("/usr/bin/sleep"), const_cast<char*>("600"), nullptr};
  pid_t sleeper = -1;
  ASSERT_EQ(::posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ), 0);
  auto pidsOf = [this](bool excludePlatform) {
    std::vector<std::int32_t> pids;
    for (const auto& process : api.getAllProcesses(excludePlatform)) pids.push_back(process->getPid());
    return pids;
  };
  const auto all = pidsOf(false);
  const auto own = pidsOf(true);
  // The sleeper has to live through both listings. It is ended before the checks, which need only
  // the copied pids.
  reap(sleeper);
  EXPECT_THAT(all, Contains(sleeper));
  EXPECT_THAT(all, Contains(helper.pid()));
  EXPECT_THAT(own, ::testing::Not(Contains(sleeper)));
  EXPECT_THAT(own, Contains(helper.pid()));
  // The sleeper alone already makes the filtered list shorter, hence strictly less and not less or
  // equal.
  EXPECT_LT(own.size(), all.size());
}

TEST_F(ProcessMachineTest, KillOfALiveProcess) {
  HelperProcess helper({});
  const pid_t pid = helper.pid();
  auto process = api.getProcess(pid);
  process->kill();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WTERMSIG has a meaning only for a child that a signal ended, so WIFSIGNALED is tested first.
  // Together they show that SIGKILL did it and not an ordinary exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->process, "VDProcess[" + std::to_string(pid) + ":valdrin_process_helper]");
  ASSERT_EQ(report->statuses.size(), 1u);
  EXPECT_EQ(report->statuses[0].statusCode(), ValdrinPluginCompletionStatus::Code::Success);
  EXPECT_EQ(report->sent, 1);
}

TEST_F(ProcessMachineTest, KillOfAVanishedProcessIsNoSuchProcessAndReportsFail) {
  HelperProcess helper({});
  auto process = api.getProcess(helper.pid());
  // The object is made while the helper runs and used after it has ended, so the failure must come
  // from kill() and not from getProcess().
  helper.stop();
  try {
    process->kill();
    FAIL() << "killed a process that had exited";
  } catch (const VDProcessError& error) {
    EXPECT_EQ(error.errorCase(), VDProcessError::NoSuchProcess);
  }
  // A failed kill is reported as well: the exception reaches the caller, and one Fail status is
  // still set and sent.
  ASSERT_TRUE(report);
  ASSERT_EQ(report->statuses.size(), 1u);
  EXPECT_EQ(report->statuses[0].statusCode(), ValdrinPluginCompletionStatus::Code::Fail);
  EXPECT_EQ(report->statuses[0].description(), "No such process");
  EXPECT_EQ(report->sent, 1);
}

// The iterator's own descriptor for the folder is counted too. It adds the same one to each call,
// so only the difference between two counts means anything.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A listing of every process must not take the whole descriptor table: past
// half of it an object keeps no pidfd, and its kill still works.
TEST_F(ProcessMachineTest, ObjectsPastHalfTheDescriptorTableKeepNoPidfdAndStillKill) {
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  {
    // Under the normal limit the object adds exactly one descriptor, its pidfd. The block destroys
    // the object before the limit is lowered.
    const pid_t child = forkSleeper();
    ASSERT_GT(child, 0);
    const std::size_t before = openDescriptors();
    auto process = api.getProcess(child);
    EXPECT_EQ(openDescriptors(), before + 1);
    reap(child);
  }
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. Half of 64 is
  // 32. New descriptors take the lowest free number, so filling up to number 40 leaves none free
  // in the lower half.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  std::vector<vorne::UniqueFd> filler;
  while (filler.empty() || filler.back().get() < 40) filler.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const pid_t child = forkSleeper();
  ASSERT_GT(child, 0);
  const std::size_t before = openDescriptors();
  auto process = api.getProcess(child);
  // The same call that added one descriptor above adds none here, so the kill that follows has to
  // manage without a kept one.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_NO_THROW(process->kill());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// The pid namespace's last pid is ours to set in this machine, so the pid of
// an exited process is handed to a new one at once, most often within the
// same clock tick: its start time then matches the old process's, and only
// the process's pidfd (kept, or its identity when given back) tells the two
// apart. Each round's kill must fail and the new holder of the pid live on.
void expectNoKillOfAReusedPid(ValdrinPluginProcessAPI& api, int rounds) {
  // Counts the rounds in which the pid really came back; only these test anything. The same-tick
  // count is for the printed summary and decides nothing.
  int reused = 0;
  int sameTick = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t first = forkSleeper();
    ASSERT_GT(first, 0);
    // The start time and the process object must both be taken while the first child lives, since
    // after reap() the pid names nobody or somebody else.
    const auto firstStart = startOf(first);
    auto process = api.getProcess(first);
    reap(first);
    {
      std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
      // The kernel tries the number after the last pid first: if the first child was 120, writing
      // 119 offers 120 to the next fork. The surrounding block closes the stream, so the value is
      // flushed before that fork.
      lastPid << first - 1;
    }
    const pid_t second = forkSleeper();
    ASSERT_GT(second, 0);
    // Another process can take the number in between. Such a round proves nothing either way, so
    // it is passed over and not failed.
    if (second != first) {
      reap(second);
      continue;
    }
    ++reused;
    if (startOf(second) == firstStart) ++sameTick;
    try {
      process->kill();
      ADD_FAILURE() << "kill() reported success for a process that had exited";
    } catch (const VDProcessError& error) {
      EXPECT_EQ(error.errorCase(), VDProcessError::NoSuchProcess);
    }
    // With WNOHANG, 0 means that the child exists and has not ended. Its pid as the result would
    // mean that it had died.
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0) << "round " << round;
    reap(second);
  }
  // A run without a single reuse has tested nothing, so it shows as skipped instead of passed.
  if (reused == 0) GTEST_SKIP() << "no pid was reused";
  std::cout << reused << " pids reused, " << sameTick << " within the same clock tick\n";
}

TEST_F(ProcessMachineTest, KillNeverReachesAProcessThatReusedThePid) { expectNoKillOfAReusedPid(api, 40); }

// Past half the descriptor table no pidfd is kept: the kill opens one and
// must still tell a new holder of the pid from the process it was made for.
TEST_F(ProcessMachineTest, KillWithoutAKeptPidfdNeverReachesAProcessThatReusedThePid) {
  // Held as a local of the whole test, so the table is still half full during the reuse rounds at
  // the end.
  const testing::HalfFullDescriptorTable halfFull;
  ASSERT_TRUE(halfFull.ready());
  {
    // Checks the premise first. If a pidfd were kept here, the rounds below would only repeat the
    // test above.
    const pid_t child = forkSleeper();
    ASSERT_GT(child, 0);
    const std::size_t before = openDescriptors();
    auto process = api.getProcess(child);
    EXPECT_EQ(openDescriptors(), before) << "a pidfd past half the table was kept";
    reap(child);
  }
  expectNoKillOfAReusedPid(api, 300);
}

TEST_F(ProcessMachineTest, ObjectForAPidThatDoesNotExist) {
  // The test takes 999999 to be unused. Making the object does not fail; the missing process shows
  // only when something is asked of it, and description() then leaves the name out instead of
  // throwing.
  auto process = api.getProcess(999999);
  EXPECT_EQ(process->description(), "VDProcess[999999]");
  try {
    process->getName();
    FAIL();
  } catch (const VDProcessError& error) {
    EXPECT_EQ(error.errorCase(), VDProcessError::NoSuchProcess);
  }
  EXPECT_THROW(process->getArguments(), VDProcessError);
  EXPECT_THROW(process->getChildren(), VDProcessError);
  EXPECT_THROW(process->kill(), VDProcessError);
  // This query answers false for a missing process, where the ones above throw.
  EXPECT_FALSE(process->isPlatformBinary());
}

TEST_F(ProcessMachineTest, CheckResultLogsTheCallAndThePid) {
  CapturedLog log;
  auto process = api.getProcess(999999);
  EXPECT_THROW(process->getExecutable(), VDProcessError);
  // The log is read without private text, so the call, the pid and the reason must all be in the
  // public part of the message.
  EXPECT_THAT(log.messages(), Contains("getExecutable() failed for 999999: No such process"));
}

// Without the event factory kills cannot be reported; the first such kill
// says so, once, at fault level, and the kill itself still happens.
TEST(ProcessKillWithoutReporter, LogsAFaultOnceAndStillKills) {
  // This test stands outside the fixture, which would install a reporter, so it sets and clears
  // the file entries itself.
  installProcessFileEntries(std::make_shared<RecordingFileEntries>());
  CapturedLog log;
  // Two kills are needed to show the "once": a fault logged for each would make the count 2.
  for (int round = 0; round < 2; ++round) {
    const pid_t child = forkSleeper();
    ASSERT_GT(child, 0);
    ValdrinPluginProcessAPI().getProcess(child)->kill();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  int faults = 0;
  for (const auto& entry : log.entries()) {
    if (entry.message.find("No kill reporter is installed") != std::string::npos) {
      ++faults;
      EXPECT_EQ(entry.type, vorne::log::Type::Fault);
    }
  }
  EXPECT_EQ(faults, 1);
  installProcessFileEntries(nullptr);
}

TEST(Resolver, ForwardAndReverse) {
  const auto addresses = VDInternetHostname("localhost").getAddresses();
  ASSERT_FALSE(addresses.empty());
  for (const auto& address : addresses) EXPECT_EQ(address->getIP(), "127.0.0.1");
  EXPECT_THAT(VDInternetAddress("127.0.0.1").reverseLookup(), ElementsAre("localhost"));
  // The .invalid domain is reserved and never resolves, so this failure does not depend on the
  // network.
  EXPECT_THROW(VDInternetHostname("no-such-host.invalid").getAddresses(), VDSocketError);
  EXPECT_EQ(VDInternetHostname("localhost").description(), "VDInternetHostname[localhost]");
}

}  // namespace
}  // namespace valdrin
