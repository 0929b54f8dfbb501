// The installed service in a Vorne machine: it runs from the bundle, answers
// scan requests with the statuses of the matching plugins, refuses unentitled
// clients, binds pipelines to the processes it launched, and ends on SIGTERM
// or when a plugin reports status 31. The plugins are signed copies of the
// test plugin program, laid into the installed bundle by each test.

#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/codesign/integrity.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/test_support.h"
#include "tests/service/plugin_fixture.h"
#include "tests/support/installed_bundle.h"

namespace valdrin::service {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace valdrin::service::test_plugins;
using vorne::qrel::testing::ChildProcess;

const std::filesystem::path kBundle = valdrin::testing::kInstalledBundle;
const std::filesystem::path kService = kBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kClient = VALDRIN_TEST_CLIENT;
const std::string kUnentitledClient = VALDRIN_TEST_CLIENT_UNENTITLED;
// Put before each plugin's short name to form its identifier, which is the key the scan replies
// use: "Alpha" answers as com.orvel.ValdrinFramework.plugins.Alpha.
const std::string kPrefix = "com.orvel.ValdrinFramework.plugins.";

// A file that does not exist yet reads as an empty string, so the waiting loops below can call
// this before the plugin has written anything.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plugin in the installed bundle, marked as guarded unless told otherwise.
void installPlugin(const std::string& name, vorne::Dictionary manifest, vorne::Dictionary behaviour = {},
                   bool guarded = true) {
  PluginRecipe recipe;
  recipe.identifier = kPrefix + name;
  recipe.manifest = std::move(manifest);
  recipe.behaviour = std::move(behaviour);
  // The file is named by the short name alone, while the signature carries the prefixed
  // identifier. Log lines about paths therefore use the first and scan replies the second.
  const auto path = makeTestPlugin(kBundle / "Contents/Vorne" / name, recipe);
  if (guarded) {
    // A failed assertion leaves only this helper; the calling test goes on and then fails on the
    // plugin's missing answer.
    ASSERT_EQ(::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0), 0);
  }
}

// An empty line means that the client printed nothing before its output ended or the time ran out.
struct ClientResult {
  int exitCode;
  std::string line;
};

// Runs one request to its end and keeps just the first line printed. It blocks until the client
// exits, so a test that must act while a scan is pending starts its own ChildProcess instead.
ClientResult client(std::vector<std::string> arguments, const std::string& program = kClient) {
  arguments.insert(arguments.begin(), program);
  ChildProcess process(arguments);
  const auto line = process.readLine(std::chrono::seconds(60));
  return {process.wait(), line.value_or("")};
}

class ServiceMachineTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kService)) << "the build is installed into the machine";
    // Only the plugins each test lays in answer its scans.
    valdrin::testing::keepOnlyInstalledPlugins();
    // Started after the bundle is cleared, so that its first search cannot find plugins left by an
    // earlier test.
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
    // Until the service is up the client prints an error line instead of "Pong!". The pauses alone
    // allow 200 x 50 ms = 10 seconds, and the time each client takes comes on top.
    for (int i = 0; i < 200; ++i) {
      if (client({"ping"}).line == "Pong!") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A fatal failure in SetUp keeps the test body from running against a service that is not
    // there.
    FAIL() << "the service never answered";
  }
  void TearDown() override { service_.reset(); }

  // The service's exit code, or 128 + signal.
  int waitForService() { return service_->wait(); }

  static std::vector<std::string> serviceLog() {
    vorne::log::ReadOptions options;
    options.category = "ValdrinPluginService";
    std::vector<std::string> lines;
    for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
      lines.push_back(entry.message);
    }
    return lines;
  }

  // Held for the whole test because the pid is needed for the log and for SIGTERM, and the exit
  // code for the tests in which the service ends.
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(ServiceMachineTest, ScanAnswersTheMatchingPluginsInListOrder) {
  installPlugin("Alpha", scannerManifest("Standard", {"Periodic"}), {{"ExitCode", 21}});
  installPlugin("Bravo", scannerManifest("Standard", {"Periodic", "Login"}), {{"ExitCode", 23}});
  installPlugin("Charlie", scannerManifest("High", {"Periodic"}), {{"ExitCode", 20}});
  installPlugin("Delta", scannerManifest("Low", {"Install"}), {{"ExitCode", 5}});
  // Its manifest matches priority 1 and event 0 and it would exit with the default 20, so only the
  // missing guard mark can keep it out of the first reply.
  installPlugin("Unguarded", scannerManifest("Standard", {"Periodic"}), {}, false);

  // Compared as a whole string, so a wrong order or one plugin too many fails as well as a wrong
  // status.
  const std::string standard = R"({"com.orvel.ValdrinFramework.plugins.Alpha":21,)"
                               R"("com.orvel.ValdrinFramework.plugins.Bravo":23})";
  EXPECT_EQ(client({"scan", "1", "0"}).line, standard);
  // This older form of the request carries no event, and gets the same answer as event 0.
  EXPECT_EQ(client({"scan-compat", "1"}).line, standard);
  EXPECT_EQ(client({"scan", "0", "0"}).line, R"({"com.orvel.ValdrinFramework.plugins.Charlie":20})");
  // Delta exits with 5, and the reply carries -1 in place of that exit code.
  EXPECT_EQ(client({"scan", "2", "3"}).line, R"({"com.orvel.ValdrinFramework.plugins.Delta":-1})");
  // Bravo is a Standard plugin, which priority 1 selects above, yet priority 3 finds it too; event
  // 2 is what leaves Alpha out, as it lists only Periodic.
  EXPECT_EQ(client({"scan", "3", "2"}).line, R"({"com.orvel.ValdrinFramework.plugins.Bravo":23})");
  // No plugin here lists the event numbered 1, so a valid request can also have an empty answer.
  EXPECT_EQ(client({"scan", "1", "1"}).line, "{}");
  // Out of range: an empty answer, and the service goes on.
  EXPECT_EQ(client({"scan", "4", "0"}).line, "{}");
  EXPECT_EQ(client({"ping"}).line, "Pong!");

  const auto log = serviceLog();
  // The total counts the plugins that match this request, two of the five laid in.
  EXPECT_THAT(log, Contains("Waiting for scanner [1/2] " + kPrefix + "Alpha..."));
  EXPECT_THAT(log, Contains("Waiting for scanner [2/2] " + kPrefix + "Bravo..."));
  EXPECT_THAT(log, Contains("file://" + (kBundle / "Contents/Vorne/Unguarded").string() + " is not KDW protected!"));
  EXPECT_THAT(log, Contains(HasSubstr("Refusing a scan request with priority 4")));
  // The bundle's main executable is guarded and signed like the plugins: the
  // search gets past the trust and signature checks and passes it by.
  const std::string scheduler = "file://" + (kBundle / "Contents/Vorne/Valdrin").string();
  EXPECT_THAT(log, Contains("Loading info.plist section for " + scheduler));
  EXPECT_THAT(log, Not(Contains(scheduler + " is not KDW protected!")));
}

TEST_F(ServiceMachineTest, StartUpLinesNameTheProcessTheServiceAndItsQrelInformation) {
  const auto log = serviceLog();
  // The pid ties the line to the process this test started, and the space after it keeps pid 123
  // from matching a line about 1234.
  EXPECT_THAT(log, Contains(StartsWith("PluginDispatcher coming online: " + std::to_string(service_->pid()) + " ")));
  EXPECT_THAT(log, Contains("Service name: com.orvel.ValdrinFramework.PluginService"));
  EXPECT_THAT(log, Contains(R"(Qrel Info: {"ServiceName":"com.orvel.ValdrinFramework.PluginService",)"
                            R"("ServiceType":"System"})"));
  EXPECT_THAT(log, Contains("ValdrinUpdateStorage singleton up!"));
}

TEST_F(ServiceMachineTest, PluginsRunWithAFixedMinimalEnvironment) {
  // With no ExitCode in its behaviour the test plugin ends with 20, the status expected in the
  // reply.
  installPlugin("Environment", scannerManifest("Standard", {"Periodic"}), {{"PrintEnvironment", true}});
  EXPECT_EQ(client({"scan", "1", "0"}).line, R"({"com.orvel.ValdrinFramework.plugins.Environment":20})");
  // Both matchers must hold for one entry. The bracket right before PATH and the end right after
  // HOME leave no room for a third variable before, between or after them.
  EXPECT_THAT(serviceLog(), Contains(AllOf(StartsWith("stdout - [" + kPrefix + "Environment] - ["),
                                           EndsWith("] PATH=/usr/bin:/bin:/usr/sbin:/sbin\nHOME=/var/root\n"))));
}

TEST_F(ServiceMachineTest, BundleChangeIsPickedUpByTheNextRequest) {
  // This scan makes the service answer from the empty bundle first, so the next one shows that a
  // running service notices the new file.
  EXPECT_EQ(client({"scan", "1", "0"}).line, "{}");
  installPlugin("Late", scannerManifest("Standard", {"Periodic"}), {{"ExitCode", 22}});
  EXPECT_EQ(client({"scan", "1", "0"}).line, R"({"com.orvel.ValdrinFramework.plugins.Late":22})");
}

TEST_F(ServiceMachineTest, UnentitledClientIsRefused) {
  const auto refused = client({"ping"}, kUnentitledClient);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_THAT(refused.line, HasSubstr("error"));
  EXPECT_THAT(serviceLog(), Contains(HasSubstr("is not entitled to talk to ValdrinPluginService")));
  // Refusing one client must not stop the service from answering the next.
  EXPECT_EQ(client({"ping"}).line, "Pong!");
}

TEST_F(ServiceMachineTest, PipelineBelongsToThePluginProcessAndSigtermCancelsIt) {
  installPlugin("Waiter", scannerManifest("Standard", {"Periodic"}),
                {{"Register", true},
                 {"WaitForCancelMs", 60000},
                 {"ReportTo", "/tmp/waiter-report"},
                 {"WriteArgumentTo", "/tmp/waiter-pipeline"}});
  // The plugin holds its scan open for up to a minute, so the request runs beside the test instead
  // of through client(), which would wait for the reply.
  ChildProcess scan({kClient, "scan", "1", "0"});
  std::string report;
  // The plugin appends its report line by line and "registered" comes after the ping and the bag,
  // so waiting for that word gives all three. The limit is 400 x 50 ms = 20 seconds.
  for (int i = 0; i < 400 && report.find("registered") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report = readFile("/tmp/waiter-report");
  }
  ASSERT_THAT(report, HasSubstr("ping: Pong!\nbag: {}\nregistered"));
  // Anyone else naming the running pipeline gets nothing.
  const std::string pipeline = readFile("/tmp/waiter-pipeline");
  // The plugin itself got an empty bag for this identifier; "nil" is the different answer for a
  // process that the service did not launch for it.
  EXPECT_EQ(client({"register", pipeline}).line, "nil");

  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  // Zero shows that the service handled the signal and exited by itself; death by SIGTERM would
  // give 128 + 15 = 143.
  EXPECT_EQ(waitForService(), 0);
  // The plugin is a separate process and may write its last line after the service has gone, so
  // the report is polled again.
  for (int i = 0; i < 200 && report.find("canceled") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report = readFile("/tmp/waiter-report");
  }
  EXPECT_THAT(report, HasSubstr("canceled: Dispatch recieved SIGTERM"));
  const auto log = serviceLog();
  EXPECT_THAT(log, Contains("Received SIGTERM, canceling running plugins then exiting"));
  EXPECT_THAT(log, Contains("Canceling plugin " + pipeline));
  // The pending scan ends with the connection and gets no results. A client that ends without
  // printing a line is accepted too.
  EXPECT_THAT(scan.readLine().value_or("error"), HasSubstr("error"));
}

TEST_F(ServiceMachineTest, StatusThirtyOneEndsTheServiceWithoutAReply) {
  installPlugin("Distrustful", scannerManifest("Standard", {"Periodic"}), {{"ExitCode", 31}});
  const auto result = client({"scan", "1", "0"});
  EXPECT_THAT(result.line, HasSubstr("error"));
  // No signal is sent here: the plugin's status alone makes the service exit, and with 0.
  EXPECT_EQ(waitForService(), 0);
  EXPECT_THAT(serviceLog(), Contains(HasSubstr("exited with .badPluginServiceSignature - exiting")));
}

// A plugin started by hand, with no service to talk to, says so and ends
// with "not contactable" (27) at once.
TEST(PluginWithoutServiceTest, SaysSoAndEndsNotContactable) {
  PluginRecipe recipe;
  recipe.identifier = kPrefix + "ByHand";
  recipe.behaviour = {{"Register", true}};
  // Kept outside the bundle and run without the fixture, so no service is started for it.
  const auto path = makeTestPlugin("/var/root/ByHand", recipe);
  // The message goes to standard error, and the shell joins that to the output that readLine sees.
  // No argument is passed, so the plugin makes up its own pipeline identifier.
  ChildProcess plugin({"/bin/sh", "-c", path.string() + " 2>&1"});
  EXPECT_THAT(plugin.readLine(std::chrono::seconds(120)).value_or(""),
              HasSubstr("ValdrinPluginService cannot be reached"));
  // The shell hands on the exit code of the command it ran, so this is the plugin's own 27.
  EXPECT_EQ(plugin.wait(), 27);
}

}  // namespace
}  // namespace valdrin::service
