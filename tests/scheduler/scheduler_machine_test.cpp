// The installed scheduler in a private Vorne machine, against a stand-in
// dispatch service listening on the machine's own service name: event scans,
// argument scans by build kind, the timed activities of the daemon and the
// agent with one-second timing, and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/dispatch_protocol.h"
#include "platform/activity/activity_criteria.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/log/testing.h"
#include "platform/values/plist_io.h"
#include "scheduler/client/testing/fake_dispatch_service.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using valdrin::scheduler::testing::FakeDispatchService;
using valdrin::scheduler::testing::RecordedRequest;
namespace selector = valdrin::dispatch_selector;

const RecordedRequest currentForm(std::uint64_t priority, std::uint64_t event) {
  return {selector::kRunAllScannersForEvent, {priority, event}};
}
const RecordedRequest olderForm(std::uint64_t priority) { return {selector::kRunAllScanners, {priority}}; }

using Variables = std::map<std::string, std::string>;

// The scheduler started with exactly these variables and arguments, as root
// or as the console user (uid 501).
class Scheduler {
 public:
  // Starts the program at once. For the console user it goes through setpriv, which replaces
  // itself with the scheduler, so pid_ is the scheduler's own and signals reach it directly.
  Scheduler(Variables variables, std::vector<std::string> arguments = {},
            bool asConsoleUser = false) {
    std::vector<std::string> argv;
    if (asConsoleUser) argv = {"/usr/bin/setpriv", "--reuid=501", "--regid=20", "--clear-groups"};
    argv.push_back(SCHEDULER_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The environment is built from PATH and the given variables alone, so a START_UP or CHECK_IN
    // set around the test cannot change which mode the scheduler picks.
    std::vector<std::string> envp = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : variables) envp.push_back(name + "=" + value);
    // These pointers refer to the strings inside argv, so argv must be complete by now; growing it
    // later could move them. The same holds for envp below. Both arrays end with a null pointer.
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& entry : envp) env.push_back(entry.data());
    env.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unset, so a failure is recorded as
    // -1, which the destructor skips.
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  }
  // Ends and reaps a scheduler that is still running when a test leaves early. After a successful
  // wait() pid_ is -1 and nothing is signalled.
  ~Scheduler() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Only sends the signal; wait() collects the result. Call it before a successful wait(), which
  // sets pid_ to -1, a value that kill takes to mean every process it may signal.
  void terminate() const { ::kill(pid_, SIGTERM); }

  // The exit status, or 128 + signal; -1 when it has not ended in time.
  int wait(std::chrono::seconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs, so the loop can keep an eye on the
      // deadline.
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // The child is reaped and its number may be reused, so the destructor must not signal it.
        pid_ = -1;
        // A normal exit gives its own status. Death by an unhandled SIGTERM would give 128 + 15 =
        // 143, so a 0 after terminate() shows that the scheduler handled the signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// The scheduler's lines in the machine's log (system and users' logs).
std::vector<std::string> schedulerLines() {
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.ValdrinFramework";
  options.category = "Runner";
  std::vector<std::string> lines;
  try {
    // A log that cannot be read counts as having no lines. This lets tests poll before the first
    // entry is written, or expect silence.
    for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
      lines.push_back(entry.message);
    }
  } catch (const vorne::log::ReadError&) {
  }
  return lines;
}

// Unlike schedulerLines(), this lets a read error escape and fail the test, so call it once the
// machine's log exists.
std::vector<std::string> activityLines() {
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.activity";
  std::vector<std::string> lines;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    lines.push_back(entry.message);
  }
  return lines;
}

// Counts whole-line matches only; a line that merely contains the text is not counted.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Polls every 50 ms. The last call after the deadline catches a condition that came true during
// the final sleep, and means a zero timeout still tests once.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Each test decides whether a dispatch service exists: nothing listens until service() is first
// called. Answers and stalls are set on it before a Scheduler is started, because the scheduler
// may scan straight away. Afterwards the test reads the recorded requests and the log lines.
class SchedulerMachineTest : public ::testing::Test {
 protected:
  // The stand-in service at the machine's name; it accepts only clients
  // holding the client entitlement, as the real one does. A console user's
  // scheduler is answered by that user's own service; this stand-in runs as
  // root, whose check of code refuses a process that its user may control,
  // so for a user's scheduler it is made with `checkEntitlement` false.
  FakeDispatchService& service(bool checkEntitlement = true) {
    // Made on the first call and shared by later ones, so `checkEntitlement` has an effect only on
    // that first call.
    if (!service_) {
      service_ = std::make_unique<FakeDispatchService>(vorne::qrel::Configuration::machine(),
                                                       valdrin::kPluginServiceName);
      if (checkEntitlement) service_->requireEntitlement(valdrin::kPluginServiceEntitlement);
    }
    return *service_;
  }

  // A job description giving every listed activity one-second timing.
  std::string jobDescription(const std::vector<std::string>& identifiers) {
    vorne::Dictionary activities;
    for (const auto& identifier : identifiers) {
      activities[identifier] = vorne::Dictionary{{"Interval", 1}, {"Delay", 0}};
    }
    const std::string path = "/tmp/com.orvel.Valdrin.test.plist";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out. Mode 0644 then lets a scheduler running as uid 501 read it.
    std::ofstream(path) << vorne::writeXmlPropertyList(
        vorne::Dictionary{{"Label", "com.orvel.Valdrin.test"}, {vorne::activity::kActivitiesKey, activities}});
    ::chmod(path.c_str(), 0644);
    return path;
  }

  vorne::log::testing::CapturedLog ownLog_;  // the test's own entries stay out of the machine's log
  std::unique_ptr<FakeDispatchService> service_;
};

TEST_F(SchedulerMachineTest, StartupScanWithAnEmptyValueLogsOneLinePerScanner) {
  // The numbers are scanner results: 23 is logged as ThreatRemediated and 20 as NoThreatDetected.
  service().answer(selector::kRunAllScannersForEvent, vorne::Dictionary{{"Amberlit", 23}, {"Brovanic", 20}});
  // The variable is present but empty, so its presence alone has to select the startup scan.
  Scheduler scheduler(Variables{{"START_UP", ""}});
  EXPECT_EQ(scheduler.wait(), 0);
  EXPECT_EQ(service().requests(), std::vector<RecordedRequest>{currentForm(3, 1)});
  EXPECT_EQ(service().refusedConnections(), 0u);
  // Comparing the whole list checks the order and also that no further line was logged.
  EXPECT_EQ(schedulerLines(), (std::vector<std::string>{
                                  "Launching startup scan",
                                  "Starting system scan, running as 0",
                                  "Scanner [Amberlit] - Status: ThreatRemediated",
                                  "Scanner [Brovanic] - Status: NoThreatDetected",
                                  "Qrel connection invalidated",
                                  "Finished system scan, ran as 0",
                              }));
}

TEST_F(SchedulerMachineTest, InstallerScanWithTheServiceDownLogsTheFailureAndTheRetry) {
  // service() is never called here, so nothing listens on the name. The exit status is still
  // expected to be 0.
  Scheduler scheduler(Variables{{"INSTALLER", "1"}});
  EXPECT_EQ(scheduler.wait(), 0);
  auto lines = schedulerLines();
  EXPECT_EQ(count(lines, "Launching install time scan"), 1u);
  // Two scans: the first attempt and its one retry.
  EXPECT_EQ(count(lines, "Starting system scan, running as 0"), 2u);
  EXPECT_EQ(count(lines, "Finished system scan, ran as 0"), 2u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            // rfind with position 0 is a "starts with" test. The rest of the line
                            // is the error's text, which is left open.
                            return line.rfind("ValdrinPluginService connection error: ", 0) == 0;
                          }),
            2);
}

TEST_F(SchedulerMachineTest, InstallerRetriesWithLowPriorityInTheOlderFormOnlyAfterAFailure) {
  struct Case {
    const char* name;
    // An empty dictionary is still an answer, with no scanners in it, and must not cause a retry.
    // No value at all is the failure that must.
    std::optional<vorne::Dictionary> currentAnswer;
    std::vector<RecordedRequest> expected;
  };
  const std::vector<Case> cases = {
      {"answered", vorne::Dictionary{}, {currentForm(3, 3)}},
      {"dropped", std::nullopt, {currentForm(3, 3), olderForm(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reset();
    service().answer(selector::kRunAllScannersForEvent, c.currentAnswer);
    Scheduler installer(Variables{{"INSTALLER", "yes"}});
    EXPECT_EQ(installer.wait(), 0);
    // In the dropped case the first request is {3, 3} in the current form and the second has
    // priority 2 alone, in the older form.
    EXPECT_EQ(service().requests(), c.expected);
  }
}

TEST_F(SchedulerMachineTest, NoVariableAndNoArgumentLogsTheResult) {
  service().answer(selector::kRunAllScannersForEvent, vorne::Dictionary{{"Amberlit", 20}});
  Scheduler scheduler(Variables{});
  EXPECT_EQ(scheduler.wait(), 0);
  // With neither variable nor argument the scan has priority 3, like the startup scan, but event
  // 0.
  EXPECT_EQ(service().requests(), std::vector<RecordedRequest>{currentForm(3, 0)});
  auto lines = schedulerLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "All scan result: success");
}

TEST_F(SchedulerMachineTest, PriorityArgumentsOnlyOnInternalBuilds) {
  // The service is listening, so an empty request list below means that the scheduler sent
  // nothing, not that it could not connect.
  service();
  Scheduler external(Variables{}, {"h"});
  EXPECT_EQ(external.wait(), 0);
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(schedulerLines().empty());

  std::filesystem::create_directories("/var/db/SystemIntegrity");
  // This file is the only difference between the external and internal runs, which both pass "h".
  std::ofstream("/var/db/SystemIntegrity/allowances") << "0x10\n";
  ::chmod("/var/db/SystemIntegrity/allowances", 0644);
  Scheduler internal(Variables{}, {"h"});
  EXPECT_EQ(internal.wait(), 0);
  // The argument "h" becomes priority 0 with event 0. Requests add up over all the runs in this
  // test, so this also confirms that the external run sent none.
  EXPECT_EQ(service().requests(), std::vector<RecordedRequest>{currentForm(0, 0)});
  auto lines = schedulerLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "High priority scan result: success");

  // Arguments are case-sensitive: "H" adds no request, so the total stays at the one sent for "h".
  Scheduler unknown(Variables{}, {"H"});
  EXPECT_EQ(unknown.wait(), 0);
  EXPECT_EQ(service().requests().size(), 1u);
}

// Waits for two runs of each activity, then ends the scheduler with SIGTERM.
void expectTwoTimedScansPerActivityThenSigterm(Scheduler& scheduler, FakeDispatchService& service,
                                               const std::string& uid) {
  // Tested repeatedly until it holds. Priorities 0, 1 and 2 are counted by their requests; the old
  // activity sends none, so only its log line shows that it ran.
  auto enough = [&] {
    auto requests = service.requests();
    auto lines = schedulerLines();
    for (std::uint64_t priority : {0u, 1u, 2u}) {
      if (std::count(requests.begin(), requests.end(), currentForm(priority, 0)) < 2) return false;
    }
    return count(lines, "Timed scan starting for old activity - doing nothing") >= 2;
  };
  // A timeout is recorded without leaving the function, so the SIGTERM checks below still run.
  EXPECT_TRUE(eventually(enough));
  scheduler.terminate();
  EXPECT_EQ(scheduler.wait(), 0);

  auto lines = schedulerLines();
  // Check-in happens once per activity however often it runs, so these counts are exact: three for
  // the scanning activities and one for the old one.
  EXPECT_EQ(count(lines, "Running as " + uid + " - checking in with Servio"), 3u);
  EXPECT_EQ(count(lines, "Old activity running as " + uid + " - checking in with Servio"), 1u);
  EXPECT_EQ(count(lines, "Waiting for Servio to call us, running as " + uid), 1u);
  for (const char* message : {"Timed scan starting with high priority", "Timed scan starting with standard priority",
                              "Timed scan starting with low priority"}) {
    // A lower bound, since further runs may start between the last poll and SIGTERM.
    EXPECT_GE(count(lines, message), 2u) << message;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Received SIGTERM, exiting now");
}

TEST_F(SchedulerMachineTest, DaemonRunsItsTimedActivitiesUntilSigterm) {
  service();
  std::vector<std::string> daemon = {"com.orvel.Valdrin.PluginService.daemon.fast.scan",
                                     "com.orvel.Valdrin.PluginService.daemon.scan",
                                     "com.orvel.Valdrin.PluginService.daemon.slow.scan",
                                     "com.orvel.ValdrinFramework.PluginService.scan"};
  // START_UP is set as well, to show that CHECK_IN takes precedence.
  Scheduler scheduler(Variables{{"CHECK_IN", "1"}, {"START_UP", "1"}, {"SERVIO_JOB_DESCRIPTION", jobDescription(daemon)}});
  expectTwoTimedScansPerActivityThenSigterm(scheduler, service(), "0");
  // CHECK_IN won: no startup scan.
  for (const auto& request : service().requests()) EXPECT_EQ(request.arguments.at(1), 0u);
  auto activity = activityLines();
  // The interval and delay come from the job description, which shows that the file was read and
  // its timing applied.
  EXPECT_EQ(count(activity, "Activity com.orvel.Valdrin.PluginService.daemon.fast.scan registered: interval 1s, "
                            "delay 0s"),
            1u);
}

TEST_F(SchedulerMachineTest, AgentUsesTheAgentIdentifiers) {
  // What the machine's first root writer makes: the system log and the
  // folder where users' processes keep theirs.
  std::filesystem::create_directories("/var/log/vorne/users");
  ::chmod("/var/log/vorne", 0755);
  ::chmod("/var/log/vorne/users", 01733);
  // Opening the stream creates the empty log. This must happen before the start below, because uid
  // 501 cannot create files in a root-owned folder of mode 0755.
  std::ofstream("/var/log/vorne/system.log").flush();
  ::chmod("/var/log/vorne/system.log", 0640);
  service(false);
  std::vector<std::string> agent = {"com.orvel.Valdrin.PluginService.agent.fast.scan",
                                    "com.orvel.Valdrin.PluginService.agent.scan",
                                    "com.orvel.Valdrin.PluginService.agent.slow.scan",
                                    "com.orvel.ValdrinFramework.PluginService.scan"};
  Scheduler scheduler(Variables{{"CHECK_IN", ""}, {"SERVIO_JOB_DESCRIPTION", jobDescription(agent)}}, {}, true);
  expectTwoTimedScansPerActivityThenSigterm(scheduler, service(), "501");
  auto activity = activityLines();
  // The shared scan identifier has neither ".daemon." nor ".agent." in its name, so it passes here
  // too.
  for (const auto& line : activity) EXPECT_EQ(line.find(".daemon."), std::string::npos) << line;
}

TEST_F(SchedulerMachineTest, SigtermDuringATimedScanEndsAtOnceWithStatusZero) {
  // Set before the start, so that the first timed scan is already held up.
  service().stall(selector::kRunAllScannersForEvent);
  Scheduler scheduler(Variables{{"CHECK_IN", "1"},
                       {"SERVIO_JOB_DESCRIPTION", jobDescription({"com.orvel.Valdrin.PluginService.daemon.fast.scan"})}});
  // A recorded request proves that the scan is under way when SIGTERM is sent.
  EXPECT_TRUE(eventually([&] { return !service().requests().empty(); }));
  scheduler.terminate();
  EXPECT_EQ(scheduler.wait(), 0);
  auto lines = schedulerLines();
  // No finishing line may appear: the scheduler must leave without waiting for the stalled answer.
  EXPECT_EQ(count(lines, "Finished system scan, ran as 0"), 0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Received SIGTERM, exiting now");
}

TEST_F(SchedulerMachineTest, TheJobsAreInstalledWithTheirTiming) {
  for (const std::string path : {DAEMONS_DIR "/com.orvel.Valdrin.daemon.plist", DAEMONS_DIR "/com.orvel.Valdrin.startup.plist",
                                 AGENTS_DIR "/com.orvel.Valdrin.agent.plist", AGENTS_DIR "/com.orvel.Valdrin.login.plist"}) {
    SCOPED_TRACE(path);
    struct stat file;
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
    EXPECT_EQ(file.st_mode & 0777, 0644u);
  }
  // Four activities, as many as the identifiers the daemon test above puts in its own job
  // description.
  EXPECT_EQ(vorne::activity::readJobDescriptionCriteria(DAEMONS_DIR "/com.orvel.Valdrin.daemon.plist").activities.size(),
            4u);
  struct stat program;
  ASSERT_EQ(::stat(SCHEDULER_PROGRAM, &program), 0);
  // Execute permission for others is what lets the agent run this program as an ordinary user.
  EXPECT_TRUE(program.st_mode & S_IXOTH);
}

}  // namespace
