// Pictures of this machine's processes, with test processes made as the
// picture should show them.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/utilities/snapshot/process_snapshot.h"
#include "framework/system/process/testing/helper_process.h"
#include "platform/codesign/integrity.h"

namespace valdrin::engine {
namespace {

using testing::HelperProcess;

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST(ProcessSnapshot, PicturesLookupsAndANewPicture) {
  { std::ofstream("/tmp/snapshot-held") << "x"; }
  HelperProcess helper({"--chdir", "/tmp", "--open", "/tmp/snapshot-held", "--tcp", "--unix", "/tmp/snapshot.sock",
                        "--", "one", "", "two"});
  // Bad input: an argument that is no UTF-8, and a zombie child.
  HelperProcess undecodable({"--", "ok", "\xff\xfe", "last"});
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t exited {};
  ::waitid(P_PID, static_cast<id_t>(zombie), &exited, WEXITED | WNOWAIT);

  auto& collector = ZNKProcessInfoCollector::shared();
  EXPECT_EQ(&collector, &ZNKProcessInfoCollector::shared());
  collector.collectProcesses();

  const auto undecodableEntry = collector.process(undecodable.pid());
  ASSERT_TRUE(undecodableEntry);
  const auto& kept = undecodableEntry->args;
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(kept.end() - 2, kept.end()), (std::vector<std::string>{"ok", "last"}));
  ASSERT_TRUE(collector.process(zombie));
  EXPECT_EQ(collector.process(zombie)->ppid, ::getpid());
  ::waitpid(zombie, nullptr, 0);

  // Every listed pid is one entry.
  std::set<pid_t> pids;
  for (const auto& entry : collector.processes) EXPECT_TRUE(pids.insert(entry->pid).second) << entry->pid;
  EXPECT_TRUE(pids.count(::getpid()));

  const auto entry = collector.process(helper.pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ppid, ::getpid());
  EXPECT_EQ(entry->uid, ::getuid());
  EXPECT_EQ(entry->executablePath, helper.executable());
  EXPECT_EQ(entry->workingDirectory, "/tmp");
  EXPECT_TRUE(contains(entry->fileHandles, "/tmp/snapshot-held")) << entry->description();
  EXPECT_GT(entry->startTime, ZNKProcessInfo::distantPast());
  const auto& args = entry->args;
  ASSERT_GE(args.size(), 4u) << entry->description();
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()), (std::vector<std::string>{"one", "", "two"}));
  const auto hasSocket = [&](auto predicate) {
    return std::any_of(entry->sockets.begin(), entry->sockets.end(), predicate);
  };
  EXPECT_TRUE(hasSocket([&](const SocketInfo& s) {
    return s.proto == SocketProtocol::tcp4 && s.state == SocketState::listening &&
           s.localPort == static_cast<int>(helper.tcpPort()) && s.localAddress == "127.0.0.1";
  })) << entry->description();
  EXPECT_TRUE(hasSocket([](const SocketInfo& s) {
    return s.type == SocketType::unix_ && s.localAddress == "/tmp/snapshot.sock";
  })) << entry->description();

  // Lookups hand out the entries of the list, ignoring letter case.
  EXPECT_EQ(collector.process(helper.pid()), entry);
  EXPECT_FALSE(collector.process(0x3ffffff));
  std::string upperName = entry->name;
  std::transform(upperName.begin(), upperName.end(), upperName.begin(), ::toupper);
  const auto byName = collector.processesWithName(upperName);
  EXPECT_NE(std::find(byName.begin(), byName.end(), entry), byName.end());
  std::string upperPath = helper.executable();
  std::transform(upperPath.begin(), upperPath.end(), upperPath.begin(), ::toupper);
  const auto byPath = collector.processesWithExecutablePath(upperPath);
  EXPECT_NE(std::find(byPath.begin(), byPath.end(), entry), byPath.end());
  for (const auto& unnamed : collector.processesWithExecutablePath("")) EXPECT_EQ(unnamed->executablePath, "");

  // A new picture drops the stopped process and holds one started since.
  helper.stop();
  HelperProcess newer({});
  collector.collectProcesses();
  EXPECT_FALSE(collector.process(helper.pid()) && collector.process(helper.pid())->startTime == entry->startTime);
  ASSERT_TRUE(collector.process(newer.pid()));
  for (const auto& current : collector.processes) EXPECT_NE(current, entry);
  ::unlink("/tmp/snapshot-held");
}

// A child that waits to be killed, made by fork; `prepare` runs in it first
// and may call only async-signal-safe functions (this process has threads).
struct WaitingChild {
  pid_t pid = -1;
  template <typename Prepare>
  explicit WaitingChild(Prepare prepare) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      const char answer = prepare() ? 'y' : 'n';
      [[maybe_unused]] const auto written = ::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    [[maybe_unused]] const auto got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    prepared = answer == 'y';
  }
  ~WaitingChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  bool prepared = false;
};

// Processes a user can make to trouble a picture: a megabyte of arguments,
// ten thousand open descriptors, netlink and packet sockets, and a storm of
// short-lived children while pictures are taken. Each is pictured, whole
// where the kernel answers, and every listed pid is one entry.
TEST(ProcessSnapshot, HostileProcessesArePicturedWithoutHarm) {
  std::vector<std::string> large{"--"};
  for (int i = 0; i < 16; ++i) large.push_back(std::string(64 * 1024 - 1, static_cast<char>('a' + i)));
  HelperProcess manyArguments(large);
  HelperProcess netlink({"--netlink"});

  constexpr int kDescriptors = 10000;
  WaitingChild manyDescriptors([] {
    const rlimit room{kDescriptors + 64, kDescriptors + 64};
    if (::setrlimit(RLIMIT_NOFILE, &room) != 0) return false;
    const int file = ::open("/tmp/snapshot-many", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    for (int i = 0; i < kDescriptors - 1; ++i) {
      if (::dup(file) < 0) return false;
    }
    return file >= 0;
  });
  ASSERT_TRUE(manyDescriptors.prepared);
  // Packet sockets need CAP_NET_RAW, which root has in this machine.
  WaitingChild packet([] { return ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0) >= 0; });
  ASSERT_TRUE(packet.prepared);
  // About a thousand children a second, each gone at once, for as long as
  // the pictures below take.
  struct Storm {
    pid_t pid = ::fork();
    Storm() {
      if (pid != 0) return;
      for (;;) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(1);
        if (child > 0) ::waitpid(child, nullptr, 0);
        ::usleep(1000);
      }
    }
    ~Storm() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } storm;
  ASSERT_GT(storm.pid, 0);

  auto& collector = ZNKProcessInfoCollector::shared();
  for (int round = 0; round < 2; ++round) {
    collector.collectProcesses();
    std::set<pid_t> pids;
    for (const auto& entry : collector.processes) EXPECT_TRUE(pids.insert(entry->pid).second) << entry->pid;
  }

  const auto arguments = collector.process(manyArguments.pid());
  ASSERT_TRUE(arguments);
  ASSERT_GE(arguments->args.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(arguments->args.end() - 16, arguments->args.end()),
            std::vector<std::string>(large.begin() + 1, large.end()));

  const auto descriptors = collector.process(manyDescriptors.pid);
  ASSERT_TRUE(descriptors);
  EXPECT_EQ(std::count(descriptors->fileHandles.begin(), descriptors->fileHandles.end(), "/tmp/snapshot-many"),
            kDescriptors);

  // Neither kind of socket has an address the picture can show: the process
  // is there, without them.
  for (const pid_t pid : {netlink.pid(), packet.pid}) {
    const auto entry = collector.process(pid);
    ASSERT_TRUE(entry) << pid;
    for (const auto& socket : entry->sockets) EXPECT_EQ(socket.type, SocketType::unix_) << entry->description();
  }
  ASSERT_TRUE(collector.process(storm.pid));
  ::unlink("/tmp/snapshot-many");
}

// A copy of a system program started from a root-owned folder, marked with
// the system programs' trust class or not.
struct Program {
  std::string path;
  pid_t pid = -1;
  Program(const std::string& name, bool marked) : path("/opt/kdw/" + name) {
    std::filesystem::create_directories("/opt/kdw");
    ::chmod("/opt/kdw", 0755);
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    if (marked) {
      const std::string attribute = std::string(vorne::kIntegrityAttributePrefix) + kSystemProgramTrustClass;
      EXPECT_EQ(::setxattr(path.c_str(), attribute.c_str(), "1", 1, 0), 0) << errno;
    }
    pid = ::fork();
    if (pid == 0) {
      ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ProcessSnapshot, OnlyMarkedProgramsAreTrustedAndNoneWhileUnrestrictedAccessIsAllowed) {
  ::unlink(vorne::kMachineIntegrityConfiguration);
  Program marked("marked", true);
  Program unmarked("unmarked", false);
  auto& collector = ZNKProcessInfoCollector::shared();
  // exec has replaced the forked image once the path reads as the copy.
  for (int wait = 0; wait < 200; ++wait) {
    collector.collectProcesses();
    const auto a = collector.process(marked.pid);
    const auto b = collector.process(unmarked.pid);
    if (a && b && a->executablePath == marked.path && b->executablePath == unmarked.path) break;
    ::usleep(10000);
  }
  ASSERT_TRUE(collector.process(marked.pid));
  EXPECT_EQ(collector.process(marked.pid)->executablePath, marked.path);
  EXPECT_TRUE(collector.process(marked.pid)->isKDWTrusted);
  EXPECT_FALSE(collector.process(unmarked.pid)->isKDWTrusted);
  EXPECT_FALSE(collector.process(::getpid())->isKDWTrusted);
  // The machine's own system programs carry the mark; the host's do not.
  EXPECT_EQ(vorne::integrityTrustQuery("/usr/sbin/servio", "system"), 0);
  EXPECT_EQ(vorne::integrityTrustQuery("/usr/bin/sleep", "system"), 1);

  std::filesystem::create_directories("/var/db/SystemIntegrity");
  { std::ofstream(vorne::kMachineIntegrityConfiguration) << kUnrestrictedFileSystemAllowance; }
  ::chmod(vorne::kMachineIntegrityConfiguration, 0644);
  collector.collectProcesses();
  ASSERT_FALSE(collector.processes.empty());
  for (const auto& entry : collector.processes) EXPECT_FALSE(entry->isKDWTrusted) << entry->executablePath;
}

}  // namespace
}  // namespace valdrin::engine
