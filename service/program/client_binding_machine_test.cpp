// The installed service in a Vorne machine against an unprivileged user who
// tries to speak with an entitled program's signature: by preloading a
// library into it, by changing where its loader looks, and by keeping the
// socket of a connection across fork while the entitled program is exec'd
// behind it. The entitled program is the test client or a plugin, which any
// user may run (0755); the service is root's daemon or the user's own agent.
// Each attempt is refused; the same user's scheduler and entitled client
// still get their answers.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// Runs a program as the console user with exactly the given environment.
std::unique_ptr<ChildProcess> asConsoleUser(const std::vector<std::string>& environment,
                                            const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"/usr/bin/env", "-i"};
  arguments.insert(arguments.end(), environment.begin(), environment.end());
  // A sanitized program would refuse to start with a library loaded before
  // the sanitizer's runtime, before the service could refuse it.
  arguments.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  arguments.insert(arguments.end(), command.begin(), command.end());
  return std::make_unique<ChildProcess>(valdrin::testing::asConsoleUser(arguments));
}

// A file of the console user's own, as an attacker's library would be.
std::filesystem::path ownedByConsoleUser(const std::filesystem::path& source, const std::string& name) {
  const auto target = kHome / name;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(::chown(target.c_str(), kConsoleUid, 20), 0);
  return target;
}

class ClientBindingMachineTest : public ::testing::TestWithParam<Service> {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kService)) << "the build is installed into the machine";
    valdrin::testing::keepOnlyInstalledPlugins();
    valdrin::testing::layPluginIntoBundle("FrameworkRemediator", VALDRIN_FW_TEST_REMEDIATOR);
    valdrin::testing::startMachineLog();
    service_ = GetParam() == Service::Root ? std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()})
                                           : asConsoleUser({}, {kService.string()});
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(socketOf(GetParam()))) {
        auto ping = asConsoleUser({}, {VALDRIN_TEST_CLIENT, "ping"});
        if (ping->readLine(60s) == "Pong!") return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the service never answered";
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
      const std::string refusal =
          "process " + std::to_string(pid) + " does not run only its signed code: it " + c.reason;
      // The refusal is logged on the service's side after the program saw its end.
      for (int i = 0; i < 400 && !anyLineHas(qrelLines(), refusal); ++i) std::this_thread::sleep_for(25ms);
      EXPECT_TRUE(anyLineHas(qrelLines(), refusal)) << refusal;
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

TEST_P(ClientBindingMachineTest, ConsoleUsersSchedulerAndClientAreAnswered) {
  auto client = asConsoleUser({"PATH=/usr/bin:/bin"}, {VALDRIN_TEST_CLIENT, "ping"});
  EXPECT_EQ(client->readLine(60s), "Pong!");
  EXPECT_EQ(client->wait(), 0);

  // The scheduler as the user's agent asks for a periodic scan of everything.
  auto scheduler = asConsoleUser({"PATH=/usr/bin:/bin", "HOME=" + kHome.string()}, {SCHEDULER_PROGRAM});
  const pid_t pid = scheduler->pid();
  EXPECT_EQ(scheduler->wait(), 0);
  EXPECT_THAT(serviceLines(), Contains("ValdrinPluginService connected to process with PID: " + std::to_string(pid)));
  EXPECT_THAT(logLines("com.orvel.ValdrinFramework", "Runner"), Contains(StartsWith("All scan result: ")));
}

// An unmarked plugin is refused by either service, whichever user it runs as:
// only root can mark one.
TEST_P(ClientBindingMachineTest, PluginWithoutTheIntegrityMarkIsNotRun) {
  const auto unmarked = valdrin::testing::kInstalledPluginFolder / "Unmarked";
  std::filesystem::copy_file(VALDRIN_FW_TEST_REMEDIATOR, unmarked);
  std::filesystem::permissions(unmarked, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  auto scan = asConsoleUser({}, {VALDRIN_TEST_CLIENT, "scan", "3", "1"});
  // The marked copy of the same plugin runs; the unmarked one is not found.
  EXPECT_EQ(scan->readLine(120s), "{\"com.orvel.ValdrinFramework.plugins.FrameworkRemediator\":23}");
  EXPECT_TRUE(anyLineHas(serviceLines(), "Unmarked is not KDW protected!"));
}

INSTANTIATE_TEST_SUITE_P(Services, ClientBindingMachineTest, ::testing::Values(Service::Root, Service::ConsoleUser),
                         [](const auto& info) { return info.param == Service::Root ? "Root" : "ConsoleUser"; });

}  // namespace
}  // namespace valdrin::service
