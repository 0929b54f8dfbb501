// Gorvash in a Vorne machine, run by the installed service: the planted
// jobs loaded under the built servio and the scripts in the temporary
// folder, with the look-alikes that must survive. The bundle keeps the
// installed Gorvash alone, and the product's own jobs are taken out of the
// machine first, so no other scan runs and the reply and the events are
// Gorvash's own.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/dispatch_protocol.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/plugin_scan.h"
#include "tests/support/planting.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;
using vorne::json::Json;
using vorne::qrel::testing::ChildProcess;
using namespace std::chrono_literals;

const fs::path kService = valdrin::testing::kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const std::string kIdentifier = "com.orvel.ValdrinFramework.plugins.Gorvash";
// The name the plugin gives its events and its log when it runs as root.
const std::string kRunName = "GORVASH.Root";

struct Planted {
  std::string outcome;  // removed, reported, kept
  std::string kind;     // job, file, target (of a job's linked program)
  std::string name;     // label or path
  std::string program;  // a job's
  fs::path plist() const { return "/Library/LaunchDaemons/" + name + ".plist"; }
};

std::vector<Planted> plant() {
  const auto printed = valdrin::testing::runPlanting({GORVASH_PLANT_TEST_INFECTION});
  EXPECT_EQ(printed.exitStatus, 0);
  std::vector<Planted> planted;
  for (const auto& line : printed.lines) {
    const auto words = valdrin::testing::splitWords(line, 4);
    Planted item;
    item.outcome = words[0];
    item.kind = words[1];
    item.name = words[2];
    if (item.kind == "job") item.program = words[3];
    planted.push_back(item);
  }
  return planted;
}

// The product's own jobs would start scans of their own under servio.
void takeOutTheProductsJobs() {
  for (const char* folder : {"/System/Library/LaunchDaemons", "/System/Library/LaunchAgents", "/Library/LaunchDaemons",
                             "/Library/LaunchAgents"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("com.orvel.")) fs::remove(entry.path());
    }
  }
}

std::string servioList() {
  ChildProcess list({"/bin/servioctl", "list"});
  std::string all;
  while (auto line = list.readLine(10s)) all += *line + "\n";
  list.wait();
  return all;
}

bool listed(const std::string& label) { return servioList().find("\t" + label + "\n") != std::string::npos; }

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

// The descriptions of the last closing log line of the plugin.
std::vector<std::string> lastReports() {
  const std::string start = "ValdrinPlugin completed with status: ";
  std::vector<std::string> reports;
  bool found = false;
  for (const auto& line : logLines(kRunName)) {
    if (line.rfind(start, 0) != 0) continue;
    const auto dash = line.find(" - ", start.size());
    if (dash == std::string::npos) continue;
    const auto list = Json::parse(line.substr(dash + 3), nullptr, false);
    if (!list.is_array()) continue;
    reports = list.get<std::vector<std::string>>();
    found = true;
  }
  EXPECT_TRUE(found) << "the plugin logged no closing status";
  return reports;
}

std::vector<Json> gorvashEvents() { return valdrin::testing::pluginEvents(kRunName); }

class GorvashMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    takeOutTheProductsJobs();
    valdrin::testing::keepOnlyInstalledPlugins({"Gorvash"});
    planted_ = plant();
    servio_ = std::make_unique<vorne::servio::testing::RunningServio>(SERVIO_PROGRAM);
    for (const auto& item : planted_) {
      if (item.kind == "job") {
        ASSERT_TRUE(vorne::servio::testing::eventually([&] { return listed(item.name); })) << item.name;
      }
    }
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
    const auto socket = fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
    ASSERT_TRUE(vorne::servio::testing::eventually([&] { return fs::exists(socket); }, 20s)) << "no service";
  }

  // A periodic standard scan; the reply line of the test client.
  static std::string scan() {
    ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "1", "0"});
    return client.readLine(180s).value_or("");
  }

  std::vector<Planted> planted_;
  std::unique_ptr<vorne::servio::testing::RunningServio> servio_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(GorvashMachineTest, RemovesTheDeclaredJobsAndLargeScriptsReportsRuleCAloneAndKeepsTheLookAlikes) {
  ASSERT_EQ(planted_.size(), 14u);

  EXPECT_EQ(scan(), "{\"" + kIdentifier + "\":23}");

  std::vector<std::string> expected;
  for (const auto& item : planted_) {
    if (item.kind == "job") {
      const bool removed = item.outcome == "removed";
      EXPECT_EQ(fs::exists(item.plist()), !removed) << item.name;
      EXPECT_EQ(fs::exists(item.program), !removed) << item.program;
      EXPECT_EQ(listed(item.name), !removed) << item.name;
      if (removed) {
        for (int step = 1; step <= 5; ++step) {
          expected.push_back("Success - Service: " + item.name + " [" + std::to_string(step) + "/5]");
        }
      } else if (item.outcome == "reported") {
        expected.push_back("Service " + item.name);
      }
    } else {
      EXPECT_EQ(fs::exists(item.name), item.outcome != "removed") << item.name;
      if (item.kind == "file" && item.outcome == "removed") {
        expected.push_back("Success - File: Path[" + item.name + "]");
      }
    }
  }
  EXPECT_THAT(lastReports(), UnorderedElementsAreArray(expected));

  // Each removal and the report of the job left in place went to the sink,
  // then the completion, all of one pipeline.
  const auto events = gorvashEvents();
  ASSERT_FALSE(events.empty());
  const auto& completion = events.back()["payload"];
  EXPECT_EQ(events.back().value("name", ""), "com.orvel.korvath.completion");
  EXPECT_EQ(completion["status_code"], "ThreatRemediated");
  std::set<std::string> deleted;
  for (const auto& event : events) {
    EXPECT_EQ(event["payload"]["korvath_pipeline_id"], completion["korvath_pipeline_id"]) << event.dump();
    const auto& payload = event["payload"];
    if (event.value("name", "") == "com.orvel.korvath.path" && payload.value("event_type", "") == "path_delete") {
      deleted.insert(payload.value("filesystem_path", ""));
    }
  }
  for (const auto& item : planted_) {
    const auto path = item.kind == "job" ? item.program : item.name;
    if (item.kind != "job" && item.outcome == "removed") {
      EXPECT_TRUE(deleted.contains(path)) << path;
    }
    if (item.outcome != "removed") {
      EXPECT_FALSE(deleted.contains(path)) << path;
    }
  }

  // What was left is only reported again; nothing else is touched.
  EXPECT_EQ(scan(), "{\"" + kIdentifier + "\":21}");
  EXPECT_THAT(lastReports(), ::testing::ElementsAre("Service org.valdrintest.gorvash.conly"));
  for (const auto& item : planted_) {
    if (item.outcome == "removed") continue;
    EXPECT_TRUE(fs::exists(item.kind == "job" ? item.plist() : fs::path(item.name))) << item.name;
  }
}

TEST_F(GorvashMachineTest, WithTheReportedJobGoneASecondScanFindsNothing) {
  EXPECT_EQ(scan(), "{\"" + kIdentifier + "\":23}");
  // The one job Gorvash only reports, removed by hand.
  ASSERT_EQ(::system("/bin/servioctl unload /Library/LaunchDaemons/org.valdrintest.gorvash.conly.plist"), 0);
  fs::remove("/Library/LaunchDaemons/org.valdrintest.gorvash.conly.plist");
  ASSERT_TRUE(vorne::servio::testing::eventually([] { return !listed("org.valdrintest.gorvash.conly"); }));
  EXPECT_EQ(scan(), "{\"" + kIdentifier + "\":20}");
  EXPECT_THAT(lastReports(), ::testing::IsEmpty());
}

}  // namespace
