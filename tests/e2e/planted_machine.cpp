#include "tests/e2e/planted_machine.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "platform/posix/unique_fd.h"
#include "platform/servio/servio_client.h"

extern char** environ;

namespace valdrin::testing {
namespace {

using namespace std::chrono_literals;

// The pids of the planting's "<role> <pid> <path>" lines of one role.
std::vector<pid_t> pidsOf(const std::vector<std::string>& printed, const std::string& role) {
  std::vector<pid_t> pids;
  for (const auto& line : printed) {
    std::istringstream fields(line);
    std::string kind;
    pid_t pid = -1;
    if (fields >> kind >> pid && kind == role) pids.push_back(pid);
  }
  return pids;
}

// Elmquar's own test ends the program it only reported before scanning again.
void endReportedProcesses(const std::vector<std::string>& printed) {
  for (const pid_t pid : pidsOf(printed, "reported")) ::kill(pid, SIGKILL);
  for (const pid_t pid : pidsOf(printed, "reported")) {
    vorne::servio::testing::eventually([pid] { return ::kill(pid, 0) != 0; }, 20s);
  }
}

// The planting's standard output goes to an anonymous file rather than a
// pipe: programs it leaves running inherit it, and would hold a pipe open.
std::vector<std::string> runPlanting(const std::vector<std::string>& arguments) {
  vorne::UniqueFd output(::memfd_create("planting-output", MFD_CLOEXEC));
  if (!output) throw std::runtime_error("cannot make the planting's output file");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments.front() + " failed");
  }
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = ::pread(output.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Every job loaded to run at load has started (it runs, or it ran and ended).
bool jobsStarted() {
  const auto jobs = vorne::servio::ServioClient().copyAllJobs(vorne::servio::Domain::System);
  if (!jobs) return false;
  for (const auto& job : *jobs) {
    const auto* record = job.asDictionary();
    if (!record) continue;
    const auto runAtLoad = record->find("RunAtLoad");
    if (runAtLoad == record->end() || !runAtLoad->second.asBool() || !*runAtLoad->second.asBool()) continue;
    if (!record->contains("PID") && !record->contains("LastExitStatus")) return false;
  }
  return true;
}

}  // namespace

// What each plugin's own machine test plants and expects. Amberlit plants its
// removable and its report-only infection together: the removals make its
// run ThreatRemediated, and what was only reported stays for the next scan,
// as its own report-only case has it. Brovanic only reports what it sees on
// the mounted image, which stays mounted. Gorvash only reports the job that
// meets rule C alone, which stays; Hollarn only reports, and its processes
// keep running.
const std::vector<PlantedPlugin>& plantedPlugins() {
  static const std::vector<PlantedPlugin> plugins = {
      {"Amberlit", "AMBERLIT.Root", {AMBERLIT_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {21, "ThreatDetected"}, nullptr},
      {"Brovanic", "Brovanic.Root", {BROVANIC_PLANT_TEST_INFECTION}, false, {0, "Success"}, {0, "Success"}, nullptr},
      {"Cindrel", "CINDREL.Root", {CINDREL_PLANT_TEST_INFECTION, VALDRIN_TEST_PKI_DIR}, true,
       {23, "ThreatRemediated"}, {20, "NoThreatDetected"}, nullptr},
      {"Dalvex", "DALVEX.Root", {DALVEX_PLANT_TEST_INFECTION}, true, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Fennoq", "Fennoq.Root", {FENNOQ_PLANT_TEST_INFECTION, "file"}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Gorvash", "GORVASH.Root", {GORVASH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {21, "ThreatDetected"}, nullptr},
      {"Hollarn", "Hollarn.Root", {HOLLARN_PLANT_TEST_INFECTION}, false, {21, "ThreatDetected"},
       {21, "ThreatDetected"}, nullptr},
      {"Ivrenth", "Ivrenth.Root", {IVRENTH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Jolvane", "Jolvane.Root", {JOLVANE_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Elmquar", "Elmquar.Root", {ELMQUAR_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, endReportedProcesses},
      {"Korbrisk", "Korbrisk.Root", {KORBRISK_PLANT_TEST_INFECTION, "--start"}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Lumquist", "Lumquist.Root", {LUMQUIST_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Marlobex", "Marlobex.Root", {MARLOBEX_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Olvatch", "VORNE.OLVATCH.A.Root", {OLVATCH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
  };
  return plugins;
}

std::vector<std::string> plantedPluginNames() {
  std::vector<std::string> names;
  for (const auto& plugin : plantedPlugins()) names.push_back(plugin.name);
  return names;
}

void plantMachine(PlantedMachine& machine) {
  for (const bool throughServio : {false, true}) {
    if (throughServio) machine.servio.emplace(SERVIO_PROGRAM);
    for (const auto& plugin : plantedPlugins()) {
      if (plugin.plantsThroughServio == throughServio) machine.printed[plugin.name] = runPlanting(plugin.planting);
    }
  }
  if (!vorne::servio::testing::eventually(jobsStarted, 30s)) throw std::runtime_error("a planted job never started");
}

std::string replyKeyOf(const std::string& pluginName) { return "com.orvel.ValdrinFramework.plugins." + pluginName; }

}  // namespace valdrin::testing
