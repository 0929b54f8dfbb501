// The installed service in a Vorne machine against an unprivileged user who
// tries to speak with an entitled program's signature: by preloading a
// library into it, by changing where its loader looks, by keeping the
// socket of a connection across fork while the entitled program is exec'd
// behind it, by taking control of a client once it is answered (ptrace, or
// writing its memory), and by borrowing an entitled program's identity in a
// user namespace of its own. The entitled program is the test client or a
// plugin, which any user may run (0755); the service is root's daemon, which
// answers root alone, or the user's own agent. Each attempt is refused; the
// scheduler and entitled client of the service's own user still get their
// answers.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::filesystem::path kService =
    "/Library/Orvel/System/Library/Palvenor/Valdrin.app/Contents/Library/LaunchServices/ValdrinPluginService";
const std::filesystem::path kHome = valdrin::testing::kConsoleHome;
constexpr uid_t kConsoleUid = valdrin::testing::kConsoleUid;
// A plugin laid into the bundle, as the installed ones are (0755).
const std::string kPlugin = (valdrin::testing::kInstalledPluginFolder / "FrameworkRemediator").string();
const std::string kPipeline = "6F2C4C2A-3E1B-4F4B-9A53-0C1D2E3F4A5B";

// Whose service the attacks meet: root's daemon in the system namespace, or
// the console user's agent in that user's own, where the user's programs
// look first.
enum class Service { Root, ConsoleUser };

std::string socketOf(Service service) {
  return service == Service::Root ? std::string(vorne::qrel::kMachineSystemNamespace) + "/" + kPluginServiceName
                                  : std::string(vorne::qrel::kMachineUserNamespaces) + "/" +
                                        std::to_string(kConsoleUid) + "/" + kPluginServiceName;
}

// An entitled program and the arguments that make it speak to the service
// at once: the test client pings; a plugin checks in with its pipeline.
struct Entitled {
  const char* name;
  std::vector<std::string> command;
};
std::vector<Entitled> entitledPrograms() {
  return {{"test client", {VALDRIN_TEST_CLIENT, "ping"}}, {"plugin", {kPlugin, kPipeline}}};
}

// The messages of the system log (users' logs merged in) of a subsystem.
std::vector<std::string> logLines(const std::string& subsystem, const std::string& category) {
  vorne::log::ReadOptions options;
  options.subsystem = subsystem;
  options.category = category;
  std::vector<std::string> lines;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries)
    lines.push_back(entry.message);
  return lines;
}
std::vector<std::string> serviceLines() { return logLines("com.orvel.ValdrinFramework", "ValdrinPluginService"); }
std::vector<std::string> qrelLines() { return logLines("com.orvel.qrel", "connection"); }

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// Runs a program with exactly the given environment, as the console user or
// as the user the service runs as.
std::vector<std::string> withEnvironment(const std::vector<std::string>& environment,
                                         const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"/usr/bin/env", "-i"};
  arguments.insert(arguments.end(), environment.begin(), environment.end());
  // A sanitized program would refuse to start with a library loaded before
  // the sanitizer's runtime, before the service could refuse it.
  arguments.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}
std::unique_ptr<ChildProcess> asConsoleUser(const std::vector<std::string>& environment,
                                            const std::vector<std::string>& command) {
  return std::make_unique<ChildProcess>(valdrin::testing::asConsoleUser(withEnvironment(environment, command)));
}
std::unique_ptr<ChildProcess> asUserOf(Service service, const std::vector<std::string>& environment,
                                       const std::vector<std::string>& command) {
  return service == Service::Root ? std::make_unique<ChildProcess>(withEnvironment(environment, command))
                                  : asConsoleUser(environment, command);
}

// The line the service writes when it refuses a process of another user.
std::string otherUserRefusal(pid_t pid, Service service) {
  return "Caller " + std::to_string(pid) + " runs as user " + std::to_string(kConsoleUid) +
         "; ValdrinPluginService answers only user " + (service == Service::Root ? "0" : std::to_string(kConsoleUid));
}

// Waits (the service writes after its peer saw the end) for a line of `lines()` holding `text`.
bool eventuallyLogged(const std::function<std::vector<std::string>()>& lines, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (anyLineHas(lines(), text)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// A file of the console user's own, as an attacker's library would be.
std::filesystem::path ownedByConsoleUser(const std::filesystem::path& source, const std::string& name) {
  const auto target = kHome / name;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(::chown(target.c_str(), kConsoleUid, 20), 0);
  return target;
}

// The bundle with the one plugin the tests run, and a fresh log.
void prepareMachine() {
  ASSERT_TRUE(std::filesystem::exists(kService)) << "the build is installed into the machine";
  valdrin::testing::keepOnlyInstalledPlugins();
  valdrin::testing::layPluginIntoBundle("FrameworkRemediator", VALDRIN_FW_TEST_REMEDIATOR);
  valdrin::testing::startMachineLog();
}

// Starts a service, as root or through setpriv as the console user, and
// waits until it answers a ping of its own user; false when it never does.
bool startService(Service service, std::unique_ptr<ChildProcess>& process) {
  process = service == Service::Root ? std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()})
                                     : asConsoleUser({}, {kService.string()});
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(socketOf(service)) &&
        asUserOf(service, {}, {VALDRIN_TEST_CLIENT, "ping"})->readLine(60s) == "Pong!") {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ClientBindingMachineTest : public ::testing::TestWithParam<Service> {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepareMachine());
    ASSERT_TRUE(startService(GetParam(), service_)) << "the service never answered";
  }
  void TearDown() override { service_.reset(); }

  std::unique_ptr<ChildProcess> service_;
};

TEST_P(ClientBindingMachineTest, EntitledProgramWithForeignCodeIsRefused) {
  const auto probe = ownedByConsoleUser(PRELOAD_PROBE, "probe.so");
  std::filesystem::create_directories(kHome / "lib");
  ASSERT_EQ(::chown((kHome / "lib").c_str(), kConsoleUid, 20), 0);
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"preloaded library", {"LD_PRELOAD=" + probe.string()}, "was started with LD_PRELOAD"},
      // The library hides its variable: the mapping of a file the user owns gives it away.
      {"preloaded library that hides itself", {"LD_PRELOAD=" + probe.string(), "PROBE_SCRUB=1"},
       "maps code from " + probe.string()},
      {"library path of the user's", {"LD_LIBRARY_PATH=" + (kHome / "lib").string()}, "was started with LD_LIBRARY_PATH"},
      {"audit library", {"LD_AUDIT=" + probe.string()}, "was started with LD_AUDIT"},
  };
  for (const auto& entitled : entitledPrograms()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(entitled.name) + ", " + c.name);
      auto program = asConsoleUser(c.environment, entitled.command);
      const pid_t pid = program->pid();
      // The client says "error ..."; a plugin says nothing and ends (27: the
      // service is not contactable).
      while (program->readLine(60s)) {
      }
      EXPECT_NE(program->wait(), 0);
      // Root's service turns the user away before it reads any code.
      if (GetParam() == Service::Root) {
        EXPECT_TRUE(eventuallyLogged(serviceLines, otherUserRefusal(pid, Service::Root)));
        continue;
      }
      const std::string refusal =
          "process " + std::to_string(pid) + " does not run only its signed code: it " + c.reason;
      EXPECT_TRUE(eventuallyLogged(qrelLines, refusal)) << refusal;
      EXPECT_THAT(serviceLines(), Contains("Caller " + std::to_string(pid) +
                                           " is not entitled to talk to ValdrinPluginService"));
    }
  }
  EXPECT_THAT(serviceLines(), Not(Contains(HasSubstr("Waiting for scanner"))));
}

TEST_P(ClientBindingMachineTest, ChildThatKeptTheSocketAcrossExecIsNotHeard) {
  // The parent's check races with its exec: it sees either the attacker's
  // program (refused) or the entitled one (accepted, but the child's frames
  // carry the child's pid). Neither way may the child be answered.
  for (const auto& entitled : entitledPrograms()) {
    int accepted = 0;
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      SCOPED_TRACE(std::string(entitled.name) + ", attempt " + std::to_string(attempt));
      std::vector<std::string> command = {FORK_EXEC_ATTACK, socketOf(GetParam())};
      command.insert(command.end(), entitled.command.begin(), entitled.command.end());
      auto attack = asConsoleUser({}, command);
      pid_t child = 0;
      for (int i = 0; i < 4 && child == 0; ++i) {
        const auto line = attack->readLine(60s).value_or("");
        if (line.starts_with("child ")) child = std::stoi(line.substr(6));
      }
      ASSERT_GT(child, 0);
      const std::string dropped = "sent by process " + std::to_string(child) + ", not the connected process; dropped";
      std::string verdict;
      for (int i = 0; i < 1200 && verdict.empty(); ++i) {
        if (anyLineHas(qrelLines(), dropped)) verdict = "dropped";
        else if (auto line = attack->readLine(50ms); line == "answered" || line == "closed") verdict = *line;
      }
      ::kill(child, SIGKILL);
      EXPECT_NE(verdict, "answered");
      EXPECT_FALSE(verdict.empty()) << "neither a refusal nor a dropped message was seen";
      if (verdict == "dropped") ++accepted;
    }
    std::printf("%s: connections whose entitled program was checked: %d of %d\n", entitled.name, accepted, kAttempts);
  }
}

TEST_P(ClientBindingMachineTest, SchedulerAndClientOfTheServicesOwnUserAreAnswered) {
  auto client = asUserOf(GetParam(), {"PATH=/usr/bin:/bin"}, {VALDRIN_TEST_CLIENT, "ping"});
  EXPECT_EQ(client->readLine(60s), "Pong!");
  EXPECT_EQ(client->wait(), 0);

  // The scheduler as the user's agent (or root's daemon) asks for a periodic
  // scan of everything.
  const std::string home = GetParam() == Service::Root ? "/var/root" : kHome.string();
  auto scheduler = asUserOf(GetParam(), {"PATH=/usr/bin:/bin", "HOME=" + home}, {SCHEDULER_PROGRAM});
  const pid_t pid = scheduler->pid();
  EXPECT_EQ(scheduler->wait(), 0);
  EXPECT_THAT(serviceLines(), Contains("ValdrinPluginService connected to process with PID: " + std::to_string(pid)));
  EXPECT_THAT(logLines("com.orvel.ValdrinFramework", "Runner"), Contains(StartsWith("All scan result: ")));
  if (GetParam() != Service::Root) return;

  // The console user's own client finds no service of its user's and is
  // turned away by root's.
  auto stranger = asConsoleUser({"PATH=/usr/bin:/bin"}, {VALDRIN_TEST_CLIENT, "ping"});
  const pid_t strangerPid = stranger->pid();
  EXPECT_THAT(stranger->readLine(60s).value_or(""), StartsWith("error: "));
  EXPECT_NE(stranger->wait(), 0);
  EXPECT_TRUE(eventuallyLogged(serviceLines, otherUserRefusal(strangerPid, Service::Root)));
}

// An unmarked plugin is refused by either service, whichever user it runs as:
// only root can mark one.
TEST_P(ClientBindingMachineTest, PluginWithoutTheIntegrityMarkIsNotRun) {
  const auto unmarked = valdrin::testing::kInstalledPluginFolder / "Unmarked";
  std::filesystem::copy_file(VALDRIN_FW_TEST_REMEDIATOR, unmarked);
  std::filesystem::permissions(unmarked, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  auto scan = asUserOf(GetParam(), {}, {VALDRIN_TEST_CLIENT, "scan", "3", "1"});
  // The marked copy of the same plugin runs; the unmarked one is not found.
  EXPECT_EQ(scan->readLine(120s), "{\"com.orvel.ValdrinFramework.plugins.FrameworkRemediator\":23}");
  EXPECT_TRUE(anyLineHas(serviceLines(), "Unmarked is not KDW protected!"));
}

INSTANTIATE_TEST_SUITE_P(Services, ClientBindingMachineTest, ::testing::Values(Service::Root, Service::ConsoleUser),
                         [](const auto& info) { return info.param == Service::Root ? "Root" : "ConsoleUser"; });

// Both services in one machine, attacked by a process of the console user
// that takes control of an entitled client once it is answered, or borrows
// an entitled program's identity.
class ClientControlMachineTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepareMachine());
    ASSERT_TRUE(startService(Service::Root, services_[0])) << "root's service never answered";
    ASSERT_TRUE(startService(Service::ConsoleUser, services_[1])) << "the user's service never answered";
  }
  void TearDown() override {
    for (auto& service : services_) service.reset();
  }

  pid_t servicePid(Service service) const { return services_[service == Service::Root ? 0 : 1]->pid(); }

  // The lines one service wrote.
  std::vector<std::string> linesOf(Service service, const std::string& subsystem, const std::string& category) const {
    vorne::log::ReadOptions options;
    options.subsystem = subsystem;
    options.category = category;
    std::vector<std::string> lines;
    for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
      if (entry.pid == servicePid(service)) lines.push_back(entry.message);
    }
    return lines;
  }
  std::vector<std::string> serviceLinesOf(Service service) const {
    return linesOf(service, "com.orvel.ValdrinFramework", "ValdrinPluginService");
  }

  std::unique_ptr<ChildProcess> services_[2];
};

TEST_F(ClientControlMachineTest, NoProcessOfTheUserSpeaksThroughAClientItControlsOrAnIdentityItBorrows) {
  // The user's processes may take control of a client of the user's own:
  // root's service answers none of them. The user's own service runs as
  // the user and is no better protected than the user's clients (the user's
  // processes may trace the service itself), so only the checks it can make
  // stand there: a client traced when it speaks is not heard.
  struct Attack {
    Service service;
    const char* way;
  };
  for (const Attack attack : {Attack{Service::Root, "ptrace"}, Attack{Service::Root, "mem"},
                              Attack{Service::ConsoleUser, "ptrace"}}) {
    const bool root = attack.service == Service::Root;
    SCOPED_TRACE(std::string(root ? "root's service, " : "the user's service, ") + attack.way);
    std::vector<std::string> command = {VALDRIN_TEST_CLIENT, "ping-every", "100"};
    if (root) command.push_back("system");
    auto client = asConsoleUser({}, command);
    const auto first = client->readLine(60s).value_or("");
    std::string verdict = "no answered client";
    pid_t attacker = 0;
    if (first == "Pong!") {
      auto control = asConsoleUser({}, {CONTROL_ATTACK, attack.way, std::to_string(client->pid())});
      attacker = control->pid();
      verdict = control->readLine(60s).value_or("");
      if (verdict == "unsupported") GTEST_SKIP() << "the attacks are written for x86-64";
    }
    if (root) {
      EXPECT_THAT(first, StartsWith("error: "));
      EXPECT_TRUE(eventuallyLogged([&] { return serviceLinesOf(Service::Root); },
                                   otherUserRefusal(client->pid(), Service::Root)));
    } else {
      // The request, or the client's own next ping if it came first, is
      // refused while the attacker traces the client; the attacker then
      // finds the connection closed.
      EXPECT_EQ(first, "Pong!");
      EXPECT_TRUE(eventuallyLogged([&] { return linesOf(Service::ConsoleUser, "com.orvel.qrel", "connection"); },
                                   "refused, since it is traced by process " + std::to_string(attacker) +
                                       "; closing the connection"))
          << "the attacker said: " << verdict;
    }
  }

  // An unsigned program of the user that runs from anonymous memory in a
  // user namespace of its own, with /proc/self/exe pointed at the scheduler.
  for (const Service service : {Service::Root, Service::ConsoleUser}) {
    SCOPED_TRACE(service == Service::Root ? "root's service, borrowed identity" : "the user's service, borrowed identity");
    auto borrower = asConsoleUser({}, {BORROWED_IDENTITY, socketOf(service), SCHEDULER_PROGRAM});
    const auto verdict = borrower->readLine(60s).value_or("");
    if (verdict == "unsupported") GTEST_SKIP() << "the attacks are written for x86-64";
    EXPECT_EQ(verdict, "closed");
    if (service == Service::Root) {
      EXPECT_TRUE(eventuallyLogged([&] { return serviceLinesOf(Service::Root); },
                                   otherUserRefusal(borrower->pid(), Service::Root)));
    } else {
      EXPECT_TRUE(eventuallyLogged([&] { return linesOf(Service::ConsoleUser, "com.orvel.qrel", "connection"); },
                                   "process " + std::to_string(borrower->pid()) +
                                       " does not run only its signed code: it runs in another user namespace"));
    }
  }

  // Time for a request that got through to be queued.
  std::this_thread::sleep_for(1s);
  for (const Service service : {Service::Root, Service::ConsoleUser}) {
    EXPECT_THAT(serviceLinesOf(service), Not(Contains(StartsWith("Queuing a scan"))));
  }
}

}  // namespace
}  // namespace valdrin::service
