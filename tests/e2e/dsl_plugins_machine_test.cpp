// Every DSL plugin on one machine: each plugin's test infection planted
// (tests/e2e/planted_machine.h), then one full periodic scan through the
// installed service with all of them laid in. Each plugin must answer what
// its own machine test established alone, and send its completion event;
// the next scan finds nothing left to remove. Last, one scan as the console
// user runs every plugin that works as a user, as that user. That the infections do not
// disturb one another, and that the service collates every answer of one
// scan, is what this adds to the plugins' own tests. The removal engine's
// families are planted on the same machine: the root scans are ZNKv3's root
// runs and the console user's scan its user run; each run must remove
// exactly the entries planted for it, and its next scan write no family
// record (a second scan as the user runs ZNKv3 alone).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "tests/e2e/planted_machine.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace valdrin::testing {
namespace {

using vorne::json::Json;

// One full periodic scan (every priority) with every planted plugin laid in;
// the parsed reply. The plugins run one after another, and the searches of
// the whole machine (Cindrel's two, Ivrenth's) take tens of seconds alone:
// each of the three scans may take up to 600 s of the case's 2100 (a minute
// here on an idle machine; several on two busy cores).
Json fullScan() {
  const auto names = plantedPluginNames();
  const auto line = scanWithInstalledPlugins(std::set<std::string>(names.begin(), names.end()), VALDRIN_TEST_CLIENT,
                                             VDPluginPriority::All, std::chrono::seconds(600));
  return Json::parse(line, nullptr, false);
}

void expectOutcomes(const Json& reply, ScanOutcome PlantedPlugin::*scan, const char* which) {
  ASSERT_TRUE(reply.is_object()) << which << ": no reply " << reply.dump();
  EXPECT_EQ(reply.size(), plantedPlugins().size()) << which << ": " << reply.dump();
  for (const auto& plugin : plantedPlugins()) {
    const auto& expected = plugin.*scan;
    const auto key = replyKeyOf(plugin.name);
    EXPECT_TRUE(reply.contains(key) && reply[key].is_number_integer() && reply[key].get<int>() == expected.code)
        << which << ": " << plugin.name << " should answer " << expected.code << " in " << reply.dump();
    EXPECT_EQ(seen(pluginEvents(plugin.eventName)).completionCode, expected.completion) << which << ": " << plugin.name;
  }
}

// One scan as the console user, through the user's own service: every
// plugin that works as a user runs once, as that user, checks that service
// and ends; what it finds after the two root scans is its own affair.
void expectUserRuns() {
  std::set<std::string> names;
  for (const auto& plugin : plantedPlugins()) {
    if (worksAsAUser(plugin)) names.insert(plugin.name);
  }
  const auto line = scanWithInstalledPlugins(names, VALDRIN_TEST_CLIENT, VDPluginPriority::All,
                                             std::chrono::seconds(600), ScanUser::ConsoleUser);
  const auto reply = Json::parse(line, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << "user scan: no reply " << line;
  EXPECT_EQ(reply.size(), names.size()) << reply.dump();
  for (const auto& plugin : plantedPlugins()) {
    if (!worksAsAUser(plugin)) continue;
    const auto key = replyKeyOf(plugin.name);
    ASSERT_TRUE(reply.contains(key) && reply[key].is_number_integer()) << plugin.name << " in " << reply.dump();
    // Ending without its work: 27 (no service), 31 (a service it could not
    // check), 9 (killed), -1 (no status).
    const int code = reply[key].get<int>();
    EXPECT_TRUE(code != 27 && code != 31 && code != 9 && code != -1) << plugin.name << " answered " << code;
    const auto events = pluginEvents(eventNameAs(plugin.eventName, ScanUser::ConsoleUser), ScanUser::ConsoleUser);
    EXPECT_FALSE(seen(events).completionCode.empty()) << plugin.name << " sent no completion event as the user";
    for (const auto& event : events) EXPECT_EQ(event.value("uid", -1), 501) << plugin.name;
  }
}

// The engine's families: what each run of ZNKv3 must leave of the families
// planted for it, and that a run finding nothing writes no family record.
uid_t engineWriter(bool rootRun) { return rootRun ? 0 : kConsoleUid; }

std::map<std::string, int> familyRecordCounts(bool rootRun) {
  std::map<std::string, int> counts;
  for (const auto& family : plantedFamilies()) {
    counts[family.name] = familyRecordCount(family.detectionName, engineWriter(rootRun));
  }
  return counts;
}

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// What the planting printed "detected" is reported in that order (among the
// family's detection records of the writer), and what it printed "recorded"
// has a file-action record.
void expectReportsAndRecords(const Planting& planting, const PlantedFamily& family, uid_t writer, const char* run) {
  const auto reported = detectionFileNames(family.detectionName, writer);
  auto next = reported.begin();
  for (const auto& path : planting.of("detected")) {
    next = std::find(next, reported.end(), reportedName(path));
    EXPECT_NE(next, reported.end()) << run << family.name << " did not report " << path << " in its order";
    if (next != reported.end()) ++next;
  }
  const auto actions = fileActionNames(writer);
  for (const auto& name : planting.of("recorded")) {
    EXPECT_NE(std::find(actions.begin(), actions.end(), name), actions.end()) << run << family.name << " never recorded " << name;
  }
  // The error records it printed "error", and exactly the connections it
  // printed "connection" reported as "<family> socket detection".
  const auto errors = errorMessages(writer);
  for (const auto& text : planting.of("error")) {
    const auto message = family.detectionName + ": " + text;
    EXPECT_NE(std::find(errors.begin(), errors.end(), message), errors.end()) << run << "no error record " << message;
  }
  std::set<std::pair<std::string, std::string>> connections;
  for (const auto& line : planting.of("connection")) {
    const auto [peer, path] = splitFirstWord(line);
    connections.emplace(reportedName(path), peer);
  }
  const auto socketReports = eventRecords(family.detectionName, family.detectionName + " socket detection", writer);
  EXPECT_EQ(std::set(socketReports.begin(), socketReports.end()), connections) << run << family.name;
}

// After one scan of the run: a family planted for it has lost what it
// planted (or reported it, for one that only reports), ended its jobs, kept
// the rest and got its records; a family planted for the other run alone
// has lost nothing and got no record.
void expectFamiliesAfterRun(const PlantedMachine& machine, bool rootRun, const std::map<std::string, int>& before) {
  const char* run = rootRun ? "root run: " : "user run: ";
  for (const auto& family : plantedFamilies()) {
    const Planting planting{0, machine.familyPrinted.at(family.name)};
    const int records = familyRecordCount(family.detectionName, engineWriter(rootRun)) - before.at(family.name);
    if (machine.familyPlantedForRoot.at(family.name) != rootRun) {
      // Laid for the other run. A family of the root run alone is still laid
      // for the root scans, which removed what it planted: its look-alikes stay.
      const auto untouched = rootRun ? planting.of("planted") : planting.of("kept");
      for (const auto& path : untouched) EXPECT_TRUE(exists(path)) << run << family.name << " " << path;
      EXPECT_EQ(records, 0) << run << family.name;
      continue;
    }
    for (const auto& path : planting.of("kept")) EXPECT_TRUE(exists(path)) << run << family.name << " removed " << path;
    // What a removing family only reports stays and is reported in the order printed.
    const auto reportedNames = detectionFileNames(family.detectionName, engineWriter(rootRun));
    auto next = reportedNames.begin();
    for (const auto& path : planting.of("reported")) {
      EXPECT_TRUE(exists(path)) << run << family.name << " only reports " << path;
      const auto found = std::find(next, reportedNames.end(), reportedName(path));
      EXPECT_NE(found, reportedNames.end()) << run << family.name << " did not report " << path << " in order";
      if (found != reportedNames.end()) next = found + 1;
    }
    if (!family.removes) {
      // A family that only reports reports what it planted in the order printed.
      const auto reported = detectionFileNames(family.detectionName, engineWriter(rootRun));
      auto nextReport = reported.begin();
      for (const auto& path : planting.of("planted")) {
        EXPECT_TRUE(exists(path)) << run << family.name << " only reports " << path;
        const auto found = std::find(nextReport, reported.end(), reportedName(path));
        EXPECT_NE(found, reported.end()) << run << family.name << " did not report " << path << " in order";
        if (found != reported.end()) nextReport = found + 1;
      }
      EXPECT_EQ(records, 0) << run << family.name;
      expectReportsAndRecords(planting, family, engineWriter(rootRun), run);
      continue;
    }
    for (const auto& path : planting.of("planted")) {
      EXPECT_FALSE(exists(path)) << run << family.name << " left " << path;
    }
    for (const auto& running : planting.of("running")) {
      const pid_t pid = std::stoi(splitFirstWord(running).first);
      EXPECT_TRUE(vorne::servio::testing::eventually([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(20)))
          << run << family.name << " left its job running: " << running;
    }
    for (const auto& line : settingsNotAsPrinted(planting.lines)) ADD_FAILURE() << run << family.name << ": " << line;
    // A run with nothing planted, logged or set to undo (one that only
    // reports, or a family no run creates) removes nothing.
    if (planting.of("planted").empty() && planting.of("logged").empty() && planting.of("certificate-removed").empty() &&
        planting.of("dns-removed").empty())
      EXPECT_EQ(records, 0) << run << family.name << " wrote a family record";
    else
      EXPECT_GE(records, 1) << run << family.name << " wrote no family record";
    expectReportsAndRecords(planting, family, engineWriter(rootRun), run);
  }
}

// A family that logs what it leaves in place (its planting printed "logged"
// lines for this run) logs it again: one record of its own per run.
void expectNoFamilyRecords(const PlantedMachine& machine, bool rootRun, std::map<std::string, int> before,
                           const char* which) {
  auto after = familyRecordCounts(rootRun);
  for (const auto& family : plantedFamilies()) {
    const Planting planting{0, machine.familyPrinted.at(family.name)};
    if (machine.familyPlantedForRoot.at(family.name) != rootRun || planting.of("logged").empty()) continue;
    EXPECT_EQ(after[family.name], before[family.name] + 1) << which << " " << family.name << " logged again";
    after.erase(family.name);
    before.erase(family.name);
  }
  EXPECT_EQ(after, before) << which << " wrote family records";
}

// A second scan as the console user, of the engine's plugin alone.
void scanEngineAsUser() {
  const auto line = scanWithInstalledPlugins({kEnginePlugin}, VALDRIN_TEST_CLIENT, VDPluginPriority::All,
                                             std::chrono::seconds(600), ScanUser::ConsoleUser);
  EXPECT_EQ(Json::parse(line, nullptr, false), Json({{replyKeyOf(kEnginePlugin), 0}})) << line;
}

// An entry's "time" (ISO-8601 UTC with microseconds) as a point in time.
std::chrono::system_clock::time_point entryTime(const std::string& text) {
  std::tm parts{};
  int microseconds = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
              &parts.tm_min, &parts.tm_sec, &microseconds);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&parts)) + std::chrono::microseconds(microseconds);
}

// A regression guard, not a speed goal: the engine in ZNKv3 runs its
// families one after another with no bound of its own, so one family that
// hangs would hold every periodic scan and every plugin after it. Every
// engine run of these scans (its start and finish lines in ZNKv3's log) must
// finish, and within 60 s: on this machine, clean for the engine after its
// first scan, a run takes seconds even under the sanitizers on two busy
// cores. bench/engine measures the run itself. At least the given numbers
// of root and user runs must have taken place.
void expectEngineRunsFinishInTime(int rootRuns, int userRuns) {
  constexpr auto kBound = std::chrono::seconds(60);
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  struct Run {
    bool root = false;
    std::optional<std::chrono::system_clock::time_point> start, finish;
  };
  std::map<std::int64_t, Run> runs;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    if (entry.process != "ZNKv3") continue;
    if (entry.message == "Daemon start." || entry.message == "Agent start.") {
      runs[entry.pid].root = entry.message == "Daemon start.";
      runs[entry.pid].start = entryTime(entry.time);
    } else if (entry.message == "Daemon finished." || entry.message == "Agent finished.") {
      runs[entry.pid].finish = entryTime(entry.time);
    }
  }
  int root = 0;
  int user = 0;
  for (const auto& [pid, run] : runs) {
    ++(run.root ? root : user);
    ASSERT_TRUE(run.start && run.finish) << "the engine run of ZNKv3 " << pid << " did not finish";
    EXPECT_LT(*run.finish - *run.start, kBound) << "the engine run of ZNKv3 " << pid << " took "
                                                << std::chrono::duration<double>(*run.finish - *run.start).count()
                                                << " s";
  }
  EXPECT_GE(root, rootRuns);
  EXPECT_GE(user, userRuns);
}

TEST(DslPluginsMachineTest, OneScanOfAMachinePlantedForEveryPluginRunsEachAsItsOwnTestDoes) {
  for (const auto& plugin : plantedPlugins()) {
    ASSERT_TRUE(std::filesystem::exists(kInstalledPluginFolder / plugin.name)) << "the install carries " << plugin.name;
  }
  PlantedMachine machine;
  ASSERT_NO_THROW(plantMachine(machine));

  auto familyRecords = familyRecordCounts(true);
  expectOutcomes(fullScan(), &PlantedPlugin::firstScan, "first scan");
  expectFamiliesAfterRun(machine, true, familyRecords);

  for (const auto& plugin : plantedPlugins()) {
    if (plugin.beforeSecondScan) plugin.beforeSecondScan(machine.printed[plugin.name]);
  }
  familyRecords = familyRecordCounts(true);
  expectOutcomes(fullScan(), &PlantedPlugin::secondScan, "second scan");
  expectNoFamilyRecords(machine, true, familyRecords, "second scan");

  ASSERT_NO_THROW(plantFamiliesForUserRun(machine));
  familyRecords = familyRecordCounts(false);
  expectUserRuns();
  expectFamiliesAfterRun(machine, false, familyRecords);
  familyRecords = familyRecordCounts(false);
  scanEngineAsUser();
  expectNoFamilyRecords(machine, false, familyRecords, "second user scan");
  expectEngineRunsFinishInTime(2, 2);
}

}  // namespace
}  // namespace valdrin::testing
