// Framework plugins in a Vorne machine: run by the installed service (scans
// from the scheduler and the test client, SIGTERM during a run), and run by
// hand against stand-in services that fail them in each way a plugin must
// survive.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/completion_status.h"
#include "common/dispatch_protocol.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

using valdrin::testing::kInstalledBundle;
using valdrin::testing::layPluginIntoBundle;

const std::filesystem::path kService = kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kPrefix = "com.orvel.ValdrinFramework.plugins.";

std::vector<std::string> logLines(const std::string& category) {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = category;
  std::vector<std::string> lines;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    lines.push_back(entry.message);
  }
  return lines;
}

// The completion events sent to the analytics sink so far, oldest first.
std::vector<vorne::json::Json> completionEvents() {
  // The sink's file is made by the first event.
  if (!std::filesystem::exists(vorne::analytics::kAnalyticsPath)) return {};
  return vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.completion").events;
}

// The status code named by an event's "status_code" (the case name).
int codeNamed(const std::string& name) {
  using Status = valdrin::ValdrinPluginCompletionStatus;
  for (std::int64_t code = -1; code <= 31; ++code) {
    if (Status::isNamedCode(code) && Status::codeToString(static_cast<Status::Code>(code)) == name) {
      return static_cast<int>(code);
    }
  }
  ADD_FAILURE() << "no status code is named " << name;
  return -2;
}

// The status codes of the completion events sent so far, in order. Every
// event comes from a plugin run through the entry, so it names the plugin
// and its pipeline, and each entry has its fixed type.
std::vector<int> completionCodes() {
  const std::map<std::string, std::string> types = {
      {"korvath_version", "text"},   {"korvath_pipeline_id", "text"}, {"event_timestamp", "text"},
      {"plugin_identifier", "text"}, {"plugin_version", "unsigned"},  {"execution_duration", "double"},
      {"status_code", "text"},       {"status_message", "text"},      {"status_caused_by", "list"}};
  std::vector<int> codes;
  for (const auto& event : completionEvents()) {
    std::map<std::string, std::string> found;
    for (const auto& [key, type] : event["types"].items()) found[key] = type.get<std::string>();
    EXPECT_EQ(found, types) << event.dump();
    const auto& payload = event["payload"];
    // Every plugin here runs as root.
    EXPECT_THAT(payload.value("plugin_identifier", ""), ::testing::EndsWith(".Root"));
    // A status made from the code alone: its name, and no causes.
    EXPECT_EQ(payload["status_message"], payload["status_code"]);
    EXPECT_EQ(payload["status_caused_by"], vorne::json::Json::array());
    codes.push_back(codeNamed(payload.value("status_code", "")));
  }
  return codes;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::unique_ptr<ChildProcess> startService() {
  auto service = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
  const auto socket = std::filesystem::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 20s)) << "the service never listened";
  return service;
}

// The service runs the plugins each test lays in and no installed one: the
// replies, log lines and events below are those of the test plugins alone.
class FrameworkPluginMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { valdrin::testing::keepOnlyInstalledPlugins(); }
};

TEST_F(FrameworkPluginMachineTest, StartupScanRunsTheFrameworkPluginThroughTheCollator) {
  layPluginIntoBundle("FrameworkRemediator", VALDRIN_FW_TEST_REMEDIATOR);
  auto service = startService();
  ChildProcess scheduler({"/usr/bin/env", "-i", "START_UP=1", SCHEDULER_PROGRAM});
  EXPECT_EQ(scheduler.wait(), 0);

  EXPECT_THAT(logLines("Runner"), Contains("Scanner [" + kPrefix + "FrameworkRemediator] - Status: ThreatRemediated"));
  const auto pluginLines = logLines(kPrefix + "FrameworkRemediator.Root");
  EXPECT_THAT(pluginLines, Contains("Plugin registration reply called! [:]"));
  EXPECT_THAT(pluginLines, Contains(HasSubstr("ValdrinPlugin completed with status: 23 - ")));
  EXPECT_THAT(logLines("VerifiableQrelConnectionProtocol"),
              Contains(HasSubstr("(entitled: true, Orvel Signed: true")));
  EXPECT_EQ(completionCodes(), std::vector<int>{23});
  // Beside the analytics event, its JSON form in the structured log: the
  // code alone, whatever the collated description was.
  const auto jsonLines = logLines("VDEvent.structured");
  ASSERT_EQ(jsonLines.size(), 1u);
  EXPECT_THAT(jsonLines[0], HasSubstr(R"({"status_message":"ThreatRemediated","status_code":23,"execution_duration":)"));
  EXPECT_THAT(jsonLines[0], HasSubstr(R"("caused_by":[]})"));
}

TEST_F(FrameworkPluginMachineTest, MultiPluginFilesExitWithTheMergeOfTheirPlugins) {
  layPluginIntoBundle("MultiA", VALDRIN_FW_TEST_MULTI_A);
  layPluginIntoBundle("MultiB", VALDRIN_FW_TEST_MULTI_B);
  layPluginIntoBundle("MultiC", VALDRIN_FW_TEST_MULTI_C);
  auto service = startService();
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "2", "3"});
  EXPECT_EQ(client.readLine(120s).value_or(""),
            "{\"" + kPrefix + "MultiA\":23,\"" + kPrefix + "MultiB\":24,\"" + kPrefix + "MultiC\":29}");
  // One completion event per plugin, none for the files.
  auto codes = completionCodes();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{20, 20, 21, 23, 23, 29, 29}));
}

TEST_F(FrameworkPluginMachineTest, SigtermToTheServiceCancelsTheRunningPlugin) {
  layPluginIntoBundle("Waiter", VALDRIN_FW_TEST_WAITER);
  auto service = startService();
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "0", "2"});
  const std::string category = kPrefix + "Waiter.Root";
  ASSERT_TRUE(eventually([&] {
    const auto lines = logLines(category);
    return std::find(lines.begin(), lines.end(), "Waiting to be canceled") != lines.end();
  }));
  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  EXPECT_EQ(service->wait(), 0);
  EXPECT_TRUE(eventually([] { return !completionCodes().empty(); }));
  EXPECT_EQ(completionCodes(), std::vector<int>{30});
  EXPECT_THAT(logLines(category), Contains("Cancellation handler called for reason: Dispatch recieved SIGTERM"));
}

// The console user's own service runs a plugin as that user: the plugin
// finds the service in the user's namespace and verifies it as the same
// user (no 31); its events say ".User" and come from uid 501.
TEST_F(FrameworkPluginMachineTest, TheConsoleUsersServiceRunsThePluginAsThatUser) {
  using valdrin::testing::asConsoleUser;
  using valdrin::testing::ScanUser;
  layPluginIntoBundle("FrameworkRemediator", VALDRIN_FW_TEST_REMEDIATOR);
  valdrin::testing::startMachineLog();
  ChildProcess service(asConsoleUser({kService.string()}));
  const auto socket =
      std::filesystem::path(vorne::qrel::kMachineUserNamespaces) / "501" / valdrin::kPluginServiceName;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 20s)) << "the user's service never listened";
  // The test plugin runs for startup scans.
  ChildProcess client(asConsoleUser({VALDRIN_TEST_CLIENT, "scan", "3", "1"}));
  EXPECT_EQ(client.readLine(120s), "{\"" + kPrefix + "FrameworkRemediator\":23}");

  const auto events = valdrin::testing::pluginEvents(kPrefix + "FrameworkRemediator.User", ScanUser::ConsoleUser);
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_EQ(event.value("uid", -1), 501) << event.dump();
  EXPECT_EQ(valdrin::testing::seen(events).completionCode, "ThreatRemediated");
  EXPECT_TRUE(valdrin::testing::pluginEvents(kPrefix + "FrameworkRemediator.Root").empty()) << "a run as root";
  EXPECT_THAT(logLines("VerifiableQrelConnectionProtocol"), Contains(HasSubstr("(entitled: true, Orvel Signed: true")));
}

// servio runs the dispatch service for the console user, as that user, from
// the system folder of agents; a scheduler that servio starts in the user's
// domain is answered by it (not by root's, which runs too), so the plugin
// runs as the user.
TEST_F(FrameworkPluginMachineTest, TheConsoleUsersSchedulerUnderServioIsAnsweredByThatUsersService) {
  namespace servio = vorne::servio::testing;
  layPluginIntoBundle("FrameworkRemediator", VALDRIN_FW_TEST_REMEDIATOR);
  // The scheduler's own jobs would scan on their own; both services stay.
  servio::takeOutJobFiles("com.orvel.Valdrin.");
  ASSERT_TRUE(std::filesystem::exists("/System/Library/LaunchAgents/" + std::string(valdrin::kPluginServiceName) +
                                      ".plist"))
      << "the install carries the user's service job";
  servio::RunningServio running(SERVIO_PROGRAM);
  const auto userSocket = std::filesystem::path(vorne::qrel::kMachineUserNamespaces) / "501" /
                          valdrin::kPluginServiceName;
  ASSERT_TRUE(eventually([&] {
    return servio::userJobRunning(501, valdrin::kPluginServiceName) &&
           servio::systemJobRunning(valdrin::kPluginServiceName) && std::filesystem::exists(userSocket);
  })) << "servio runs both services";

  // The scheduler's startup scan as an agent, loaded once the user's service
  // listens (a scan asked before would find root's service instead).
  const std::string job = "/Library/LaunchAgents/com.test.userscan.plist";
  servio::writeJob(job, servio::job("com.test.userscan", {SCHEDULER_PROGRAM},
                                    {{"RunAtLoad", vorne::Value(true)},
                                     {"EnvironmentVariables", vorne::Value(vorne::Dictionary{{"START_UP", vorne::Value("1")}})}}));
  ChildProcess load({"/bin/servioctl", "load", job});
  ASSERT_EQ(load.wait(), 0);
  const std::string answered = "Scanner [" + kPrefix + "FrameworkRemediator] - Status: ThreatRemediated";
  EXPECT_TRUE(eventually([&] {
    const auto lines = logLines("Runner");
    return std::find(lines.begin(), lines.end(), answered) != lines.end();
  }, 120s));
  const auto events = valdrin::testing::pluginEvents(kPrefix + "FrameworkRemediator.User",
                                                     valdrin::testing::ScanUser::ConsoleUser);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("uid", -1), 501);
  EXPECT_TRUE(valdrin::testing::pluginEvents(kPrefix + "FrameworkRemediator.Root").empty());
}

// A plugin run by hand against a stand-in service (or none).
struct FakeServiceCase {
  const char* name;
  const char* service;  // none: no service runs
  const char* mode;
  const char* plugin;
  int exitCode;
  bool registrationSent;
  std::vector<int> completionEvents;
  const char* logLine;  // in the plugin's or the hub's log, if any
};

void PrintTo(const FakeServiceCase& c, std::ostream* out) { *out << c.name; }

class FakeServiceTest : public ::testing::TestWithParam<FakeServiceCase> {};

TEST_P(FakeServiceTest, PluginEndsWithItsCode) {
  const auto& c = GetParam();
  std::unique_ptr<ChildProcess> service;
  if (c.service) {
    service = std::make_unique<ChildProcess>(std::vector<std::string>{c.service, c.mode});
    ASSERT_EQ(service->readLine(20s).value_or(""), "listening");
  }
  // Replies are waited for one second instead of thirty.
  ChildProcess plugin({"/bin/sh", "-c",
                       std::string("VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS=1000 exec ") + c.plugin + " 2>&1"});
  std::string output;
  while (auto line = plugin.readLine(120s)) output += *line + "\n";
  EXPECT_EQ(plugin.wait(), c.exitCode);
  EXPECT_THAT(output, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(output, Not(HasSubstr("runtime error")));

  std::vector<std::string> received;
  if (service) {
    while (auto line = service->readLine(500ms)) received.push_back(*line);
  }
  const bool registered =
      std::any_of(received.begin(), received.end(), [](const auto& line) { return line.rfind("register ", 0) == 0; });
  EXPECT_EQ(registered, c.registrationSent);
  EXPECT_EQ(completionCodes(), c.completionEvents);
  if (c.logLine) {
    std::vector<std::string> lines;
    for (const std::string& category : {kPrefix + "FrameworkRemediator.Root", kPrefix + "Waiter.Root",
                                       std::string("VDAPIHelpers")}) {
      for (auto& line : logLines(category)) lines.push_back(line);
    }
    EXPECT_THAT(lines, Contains(c.logLine));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Services, FakeServiceTest,
    ::testing::Values(
        FakeServiceCase{"Unentitled", VALDRIN_FAKE_PLUGIN_SERVICE_UNENTITLED, "answer", VALDRIN_FW_TEST_REMEDIATOR, 31,
                        false, {31}, "PluginService has an invalid code signature, terminating"},
        FakeServiceCase{"ForeignSigner", VALDRIN_FAKE_PLUGIN_SERVICE_FOREIGN, "answer", VALDRIN_FW_TEST_REMEDIATOR, 31,
                        false, {31}, nullptr},
        FakeServiceCase{"StringEntitlement", VALDRIN_FAKE_PLUGIN_SERVICE_STRING_ENTITLEMENT, "answer",
                        VALDRIN_FW_TEST_REMEDIATOR, 31, false, {31}, nullptr},
        FakeServiceCase{"SilentRegistration", VALDRIN_FAKE_PLUGIN_SERVICE, "silent", VALDRIN_FW_TEST_REMEDIATOR, 27,
                        true, {27}, "Timed out waiting for ValdrinPluginService"},
        FakeServiceCase{"LatePing", VALDRIN_FAKE_PLUGIN_SERVICE, "late-ping", VALDRIN_FW_TEST_REMEDIATOR, 23, true,
                        {23}, "Timed out waiting for ValdrinPluginService to ping"},
        FakeServiceCase{"DiesMidRun", VALDRIN_FAKE_PLUGIN_SERVICE, "die", VALDRIN_FW_TEST_WAITER, 27, true, {},
                        "Qrel connection to com.orvel.ValdrinFramework.PluginService interrupted."},
        FakeServiceCase{"CancelsUnderAddressSanitizer", VALDRIN_FAKE_PLUGIN_SERVICE, "cancel",
                        VALDRIN_FW_TEST_WAITER_ASAN, 30, true, {30},
                        "Cancellation handler called for reason: Fake service cancels"},
        FakeServiceCase{"NotRunning", nullptr, "", VALDRIN_FW_TEST_REMEDIATOR, 27, false, {}, nullptr}),
    [](const ::testing::TestParamInfo<FakeServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
