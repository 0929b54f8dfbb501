// The installed scheduler against the installed dispatch service and signed
// test plugins laid into the installed bundle, in a private Vorne machine.
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/codesign/integrity.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/values/plist_io.h"
#include "tests/service/plugin_fixture.h"
#include "tests/support/installed_bundle.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace valdrin::service::test_plugins;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const std::filesystem::path kBundle = valdrin::testing::kInstalledBundle;
const std::filesystem::path kService = kBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
// Plugin identifiers are this prefix plus the short name, and the scheduler logs the full
// identifier: "Alpha" appears as com.orvel.ValdrinFramework.plugins.Alpha.
const std::string kPrefix = "com.orvel.ValdrinFramework.plugins.";

// Lays one signed plugin into the installed bundle. `exitCode` goes into the behaviour list
// embedded in its signature, and the tests expect it back as a status name in the scheduler's log.
void installPlugin(const std::string& name, vorne::Dictionary manifest, std::int64_t exitCode) {
  PluginRecipe recipe;
  recipe.identifier = kPrefix + name;
  recipe.manifest = std::move(manifest);
  recipe.behaviour = {{"ExitCode", exitCode}};
  const auto path = makeTestPlugin(kBundle / "Contents/Vorne" / name, recipe);
  // Set last, on the finished file, since makeTestPlugin copies and signs the program first. The
  // value is the single byte "1" without its terminator; flag 0 creates or replaces the attribute.
  ASSERT_EQ(::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0), 0);
}

// Runs the scheduler with the variables (and a shell-free environment) and
// returns its exit status; `whileRunning` runs before waiting, e.g. to end it.
int runScheduler(const std::vector<std::string>& variables, const std::function<void(pid_t)>& whileRunning = {}) {
  // env -i starts from an empty environment, takes each NAME=value as a variable and runs the
  // first argument without "=" as the program. It replaces itself with the scheduler, so the pid
  // given to `whileRunning` is the scheduler's.
  std::vector<std::string> arguments = {"/usr/bin/env", "-i"};
  arguments.insert(arguments.end(), variables.begin(), variables.end());
  arguments.push_back(SCHEDULER_PROGRAM);
  ChildProcess scheduler(arguments);
  // An empty function tests false and is skipped. The call comes before wait(), so a callback can
  // end a scheduler that would otherwise run on.
  if (whileRunning) whileRunning(scheduler.pid());
  return scheduler.wait();
}

std::vector<std::string> schedulerLines() {
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.ValdrinFramework";
  options.category = "Runner";
  std::vector<std::string> lines;
  // A read error is not caught here and fails the test, so an unreadable log is not mistaken for a
  // silent scheduler.
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    lines.push_back(entry.message);
  }
  return lines;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Runs the real service as a child for each test. SetUp clears the other plugins, starts the
// service and waits for its socket; the test then lays in its own plugins, runs the scheduler to
// its end and judges it by exit status and log lines.
class SchedulerServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kService)) << "the build is installed into the machine";
    // Only the plugins each test lays in run, so the scheduler's lines and
    // the time its scans take are theirs alone.
    valdrin::testing::keepOnlyInstalledPlugins();
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
    const auto socket = std::filesystem::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
    // Waits at most 400 × 25 ms = 10 s for the socket file. Without this a scheduler could start
    // before there is anything to connect to.
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the service never listened";
  }
  // Also runs after a failed SetUp, when service_ may still be null; reset() does nothing then.
  void TearDown() override { service_.reset(); }

  std::unique_ptr<ChildProcess> service_;
};

TEST_F(SchedulerServiceTest, StartupScanLogsOneLinePerScanner) {
  installPlugin("Alpha", scannerManifest("Standard", {"Startup"}), 23);
  installPlugin("Bravo", scannerManifest("High", {"Periodic", "Startup"}), 20);
  // Charlie lists only Periodic, so the startup scan must pass it over. The exact list below has
  // lines for Alpha (23) and Bravo (20) and none for it.
  installPlugin("Charlie", scannerManifest("High", {"Periodic"}), 21);
  EXPECT_EQ(runScheduler({"START_UP=1"}), 0);
  EXPECT_EQ(schedulerLines(), (std::vector<std::string>{
                                  "Launching startup scan",
                                  "Starting system scan, running as 0",
                                  "Scanner [" + kPrefix + "Alpha] - Status: ThreatRemediated",
                                  "Scanner [" + kPrefix + "Bravo] - Status: NoThreatDetected",
                                  "Qrel connection invalidated",
                                  "Finished system scan, ran as 0",
                              }));
}

TEST_F(SchedulerServiceTest, InstallerScanThatEndsTheServiceIsRetriedAndFailsAgain) {
  // Status 31 makes the service exit without answering.
  installPlugin("Delta", scannerManifest("All", {"Install"}), 31);
  EXPECT_EQ(runScheduler({"INSTALLER="}), 0);
  // The service has ended by itself with status 0, as opposed to being stopped by the test.
  EXPECT_EQ(service_->wait(), 0);
  auto lines = schedulerLines();
  // The first attempt and one retry. The retry also fails, yet the scheduler's own status above is
  // 0.
  EXPECT_EQ(count(lines, "Starting system scan, running as 0"), 2u);
  EXPECT_THAT(lines, Contains("Qrel connection interrupted"));
  EXPECT_THAT(lines, Contains(HasSubstr("ValdrinPluginService connection error: ")));
  // Without an answer from the service there is no result to report, so Delta must not get a
  // status line.
  EXPECT_EQ(count(lines, "Scanner [" + kPrefix + "Delta] - Status: BadPluginServiceSignature"), 0u);
}

TEST_F(SchedulerServiceTest, NoVariableRunsEveryPeriodicScanner) {
  // Result 29 is logged as ThreatPartiallyRemediated. The closing "success" is about the scan
  // having been carried out, not about what the scanner found.
  installPlugin("Echo", scannerManifest("Low", {"Periodic"}), 29);
  EXPECT_EQ(runScheduler({}), 0);
  auto lines = schedulerLines();
  EXPECT_THAT(lines, Contains("Scanner [" + kPrefix + "Echo] - Status: ThreatPartiallyRemediated"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "All scan result: success");
}

TEST_F(SchedulerServiceTest, DaemonTimedScansReachTheirScannersUntilSigterm) {
  // Each priority gets one scanner with its own result, so a status line tells which timed scan
  // ran: 20 for High, 21 for Standard, 23 for Low.
  installPlugin("High", scannerManifest("High", {"Periodic"}), 20);
  installPlugin("Standard", scannerManifest("Standard", {"Periodic"}), 21);
  installPlugin("Low", scannerManifest("Low", {"Periodic"}), 23);
  vorne::Dictionary activities;
  for (const char* identifier :
       {"com.orvel.Valdrin.PluginService.daemon.fast.scan", "com.orvel.Valdrin.PluginService.daemon.scan",
        "com.orvel.Valdrin.PluginService.daemon.slow.scan", "com.orvel.ValdrinFramework.PluginService.scan"}) {
    activities[identifier] = vorne::Dictionary{{"Interval", 1}, {"Delay", 0}};
  }
  // The stream is a temporary that closes at the end of the statement, so the job description is
  // complete before the scheduler reads it.
  std::ofstream("/tmp/daemon-job.plist") << vorne::writeXmlPropertyList(
      vorne::Dictionary{{"Label", "com.orvel.Valdrin.daemon"}, {"BackgroundActivities", activities}});

  const std::vector<std::string> expected = {
      "Scanner [" + kPrefix + "High] - Status: NoThreatDetected",
      "Scanner [" + kPrefix + "Standard] - Status: ThreatDetected",
      "Scanner [" + kPrefix + "Low] - Status: ThreatRemediated",
      "Timed scan starting for old activity - doing nothing",
  };
  int status = runScheduler({"CHECK_IN=1", "SERVIO_JOB_DESCRIPTION=/tmp/daemon-job.plist"}, [&](pid_t pid) {
    // Polls for up to 1200 × 50 ms = 60 s. Running out of time is not reported here: SIGTERM is
    // sent either way, so that the wait can end, and the checks below name the line that is
    // missing.
    for (int i = 0; i < 1200; ++i) {
      auto lines = schedulerLines();
      // Two of each line are needed, which shows that an activity repeats and does not just run
      // once.
      if (std::all_of(expected.begin(), expected.end(), [&](const auto& line) { return count(lines, line) >= 2; })) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(status, 0);
  auto lines = schedulerLines();
  for (const auto& line : expected) EXPECT_GE(count(lines, line), 2u) << line;
  // One check-in for each of the three scanning activities, however many times they ran.
  EXPECT_EQ(count(lines, "Running as 0 - checking in with Servio"), 3u);
  ASSERT_FALSE(lines.empty());
  // Being the last line, it shows that nothing more was logged after the signal was handled.
  EXPECT_EQ(lines.back(), "Received SIGTERM, exiting now");
}

}  // namespace
