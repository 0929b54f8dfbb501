// Dalvex in a booted Vorne machine, run by the installed service: the
// planting program's infection is removed, its look-alikes stay, the actions
// are reported as events, and a second scan finds nothing.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/netprefs/preferences.h"
#include "platform/qrel/testing/test_support.h"
#include "plugins/Dalvex/testing/test_infection.h"
#include "tests/support/installed_bundle.h"

namespace valdrin::dalvex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

// The scan reply is a JSON object keyed by plugin identifier; this key picks out the code checked
// below.
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Dalvex";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look after the deadline, so a condition that came true during the final 100 ms sleep
  // still counts.
  return condition();
}

// The command's standard output, or none when it failed.
std::optional<std::string> output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t count = 0; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, count);
  // pclose gives 0 only when the command ended with exit status 0. Text printed by a failing
  // command is thrown away, so callers can take "none" as failure and an empty string as success
  // without output.
  return ::pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

// A record alone is not enough: a job that is known but has no PID entry does not count as
// running.
bool jobIsRunning() {
  const auto record = output("/bin/servioctl print " + kJobLabel + " 2>/dev/null");
  return record && record->find("<key>PID</key>") != std::string::npos;
}

// A killed process keeps its /proc entry as a zombie until its parent reaps it, so existence alone
// would call it running. In the stat line the state letter follows the closing parenthesis of the
// command name, hence the search for ") Z ".
bool running(pid_t pid) {
  std::error_code ignored;
  return fs::exists("/proc/" + std::to_string(pid), ignored) &&
         output("cat /proc/" + std::to_string(pid) + "/stat").value_or("").find(") Z ") == std::string::npos;
}

// symlink_status looks at the path itself and not at a link's target, so a link left dangling
// still counts as present.
bool present(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Dalvex's code in the booted service's reply to a periodic standard scan.
int scanWithDalvex() {
  ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
  // A missing reply becomes an empty string, which parses to a discarded value and not to an
  // object, so a timeout ends in the failure below. The -1 returned then matches neither code the
  // test expects.
  const auto reply = vorne::json::Json::parse(client.readLine(240s).value_or(""), nullptr, false);
  if (!reply.is_object() || !reply.contains(kIdentifier)) {
    ADD_FAILURE() << "no reply for Dalvex: " << reply.dump();
    return -1;
  }
  return reply[kIdentifier].get<int>();
}

// The code and the reported descriptions of the plugin's closing log lines,
// one pair per run.
std::vector<std::pair<std::string, std::vector<std::string>>> completedStatuses() {
  const std::string start = "ValdrinPlugin completed with status: ";
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = "DALVEX.Root";
  std::vector<std::pair<std::string, std::vector<std::string>>> statuses;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    const auto& line = entry.message;
    // rfind from position 0 can only match at the start, which makes this a prefix test.
    if (line.rfind(start, 0) != 0) continue;
    // For a line ending in "status: 23 - [...]" the text between the prefix and the dash is the
    // code "23", and the list starts three characters after the dash's position, past " - ".
    const auto dash = line.find(" - ", start.size());
    if (dash == std::string::npos) continue;
    const auto list = vorne::json::Json::parse(line.substr(dash + 3), nullptr, false);
    // A list that does not parse still adds an entry with no reports, so the number of entries
    // remains the number of runs.
    statuses.emplace_back(line.substr(start.size(), dash - start.size()),
                          list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{});
  }
  return statuses;
}

// The path events of the sink: event type by path as sent (homes hidden).
std::multimap<std::string, std::string> pathEvents() {
  // A multimap, because one path can have several events and the test counts them. Each value
  // joins type and status, as in "path_delete:Success".
  std::multimap<std::string, std::string> events;
  for (const auto& event : vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.path").events) {
    const auto& payload = event["payload"];
    const auto text = [&](const char* key) {
      return payload.contains(key) && payload[key].is_string() ? payload[key].get<std::string>() : std::string();
    };
    if (!text("filesystem_path").empty()) events.emplace(text("filesystem_path"), text("event_type") + ":" + text("status_code"));
  }
  return events;
}

// The HTTP proxy host and port of a network service; none when it has none.
std::optional<std::pair<std::string, std::int64_t>> httpProxy(const std::string& service) {
  const auto prefs = vorne::netprefs::Preferences::create("dalvex-machine-test");
  const auto services = prefs->copyAllNetworkServices();
  if (!services) return std::nullopt;
  for (const auto& candidate : *services) {
    if (candidate->serviceID() != service) continue;
    const auto proxies = candidate->copyProtocol(vorne::netprefs::ProtocolType::Proxies);
    const auto configuration = proxies ? proxies->configuration() : std::nullopt;
    // No HTTPProxy entry means no proxy, which is what the test expects of the cleaned service. An
    // unknown service also ends in "none", as does a host without a port.
    if (!configuration || !configuration->contains("HTTPProxy")) return std::nullopt;
    const auto* host = configuration->at("HTTPProxy").asString();
    const auto port = configuration->contains("HTTPPort") ? configuration->at("HTTPPort").asInt64() : std::nullopt;
    if (!host || !port) return std::nullopt;
    return std::pair(*host, *port);
  }
  return std::nullopt;
}

TEST(DalvexMachineTest, TheInfectionIsRemovedTheLookAlikesStayAndASecondScanFindsNothing) {
  // Dalvex alone, as installed: the whole fleet on this machine is the
  // shared whole-machine test's work.
  valdrin::testing::keepOnlyInstalledPlugins({"Dalvex"});
  ChildProcess plant({DALVEX_PLANT_TEST_INFECTION});
  std::map<std::string, pid_t> pids;
  // The planting program prints one "name pid" line per process, so "worker 412" is stored as
  // pids["worker"] = 412. Lines without a blank are skipped, and the loop ends when no further
  // line comes.
  while (auto line = plant.readLine(120s)) {
    const auto blank = line->find(' ');
    if (blank != std::string::npos) pids[line->substr(0, blank)] = std::stoi(line->substr(blank + 1));
  }
  ASSERT_EQ(plant.wait(), 0);
  // Looking up a missing name below would insert pid 0, for which running is false, and the check
  // that the worker was stopped would pass without a worker.
  ASSERT_EQ(pids.size(), 2u);
  // The planting program can finish before the job is up, so the test waits here to let the scan
  // meet a live job.
  ASSERT_TRUE(eventually(jobIsRunning)) << "servio never started the planted job";

  // Every match is remediated and every action succeeds.
  EXPECT_EQ(scanWithDalvex(), 23);

  // present does not follow links, so a leftover link is caught even when its target is gone.
  for (const auto& removed : {kJobProgram, kJobPlist, kMarkedNeighbour, kCertificateBesideProgram,
                              kCertificateInRootHome, kMarkedCronProgram, kLinkedJobProgram, kLinkedJobTarget,
                              kLinkedJobPlist}) {
    EXPECT_FALSE(present(removed)) << removed;
  }
  for (const auto& kept : {kNotarisedNeighbour, kTextNeighbour, kCertificateInEtc, kCertificateOfAnotherUser,
                           kCertificateLink, kNotarisedCronProgram, kCrontab, kNotarisedWorker}) {
    EXPECT_TRUE(present(kept)) << kept;
  }
  // present would also accept a regular file put at this path; this checks that the link itself
  // was left as it was.
  EXPECT_TRUE(fs::is_symlink(kCertificateLink));
  // Here a failing command is the wanted result: output gives text only while servioctl can still
  // print the job.
  EXPECT_FALSE(output("/bin/servioctl print " + kJobLabel + " 2>/dev/null")) << "the job is still loaded";
  EXPECT_TRUE(eventually([&] { return !running(pids["worker"]); })) << "the marked worker still runs";
  EXPECT_TRUE(running(pids["notarised-worker"]));
  EXPECT_EQ(httpProxy(kLoopbackProxyService), std::nullopt);
  // The host is among the declared loopback hosts but port 3128 is not the declared 8080, so this
  // proxy has to stay.
  EXPECT_EQ(httpProxy(kOtherPortProxyService), std::pair(std::string("localhost"), std::int64_t{3128}));

  const auto statuses = completedStatuses();
  // The log is read before the second scan, whose closing line would add another entry. This is an
  // ASSERT because statuses[0] is used next.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].first, "23");
  const auto& reports = statuses[0].second;
  // Two jobs with five steps each give the 10 service reports counted in the total below.
  for (int step = 1; step <= 5; ++step) {
    EXPECT_THAT(reports, Contains("Success - Service: " + kJobLabel + " [" + std::to_string(step) + "/5]"));
    EXPECT_THAT(reports, Contains("Success - Service: " + kLinkedJobLabel + " [" + std::to_string(step) + "/5]"));
  }
  // Each matched job hands the proxy record to the next pass.
  const auto proxyReports = std::count(reports.begin(), reports.end(), "Success - Proxy host: 127.0.0.1 port: 8080");
  // The number of proxy reports is not fixed, so only a lower bound is checked and the count found
  // goes into the total.
  EXPECT_GE(proxyReports, 1);
  EXPECT_THAT(reports, Contains(HasSubstr("Success - Process: ")));
  for (const auto& file : {kMarkedNeighbour, kCertificateBesideProgram, kCertificateInRootHome, kMarkedCronProgram}) {
    EXPECT_THAT(reports, Contains(::testing::AllOf(HasSubstr("Success - File: "), HasSubstr(file)))) << file;
  }
  // Ten service steps, the proxy reports, one process and four files must be everything: with two
  // proxy reports the total is 17. An unexpected extra report fails here even if all the checks
  // above pass.
  EXPECT_EQ(reports.size(), 10u + static_cast<std::size_t>(proxyReports) + 1u + 4u)
      << ::testing::PrintToString(reports);

  // Deletions are sent as path events; the certificate files outside the
  // owner's places only have their metadata sent.
  const auto events = pathEvents();
  for (const auto& file : {kMarkedNeighbour, kCertificateBesideProgram, kCertificateInRootHome, kMarkedCronProgram}) {
    EXPECT_THAT(events, Contains(std::pair(file, std::string("path_delete:Success")))) << file;
  }
  // These paths are compared as they were sent, which is why one is spelled out with USER in place
  // of the home's name.
  for (const auto& file : {kCertificateInEtc, std::string("/Users/USER/.dalvex/avery.pem"), kCertificateLink}) {
    // Exactly one event per file, so a file reported twice fails as well as one not reported.
    EXPECT_EQ(events.count(file), 1u) << file;
    EXPECT_THAT(events, ::testing::Not(Contains(std::pair(file, std::string("path_delete:Success"))))) << file;
  }
  const auto completions =
      vorne::analytics::readEvents(vorne::analytics::kAnalyticsPath, "com.orvel.korvath.completion").events;
  EXPECT_THAT(completions, Contains(::testing::ResultOf(
                               [](const vorne::json::Json& event) { return event["payload"]["status_code"]; },
                               vorne::json::Json("ThreatRemediated"))));

  // What is left is not Dalvex's.
  EXPECT_EQ(scanWithDalvex(), 20);
  // Checked again because the second scan could also have touched what the first one left alone.
  EXPECT_TRUE(running(pids["notarised-worker"]));
  EXPECT_EQ(httpProxy(kOtherPortProxyService), std::pair(std::string("localhost"), std::int64_t{3128}));
}

}  // namespace
}  // namespace valdrin::dalvex::testing
