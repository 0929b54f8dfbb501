// A full periodic scan, through the installed service, of a machine planted
// for every DSL plugin (tests/e2e/planted_machine.h, the machine of
// dsl_plugins_machine_test), against the least the same executables and
// rules could cost: one bare spawn of each installed plugin executable plus
// one run of the yara command-line tool with the plugins' own rule files
// over the planted files.
//
// The bare spawn is a plugin's normal start with no service listening at the
// dispatch service's name: it starts its runtime, cannot reach the service
// to check in with, and exits with 27 (NotContactable) before any scan work. yara is given every regular file the plantings made or
// changed (found by change time after planting, outside the machine's logs),
// by --scan-list, one namespace per rule file.
//
// During the planted scan each plugin's peak memory is sampled and its own
// time read from the service's lines (README.md holds a measured breakdown).
//
// The planted scan can run once per machine (it removes what it finds); the
// scans after it (which find what was only reported) and the bare side run
// in several rounds, and medians are printed with their ratios. Numbers only: nothing
// is asserted.
//
// The installed service and plugins must be found at their own paths, so the
// benchmark runs in a throw-away Vorne machine with the build's install laid
// over it: started elsewhere, it stages the install (tools/sandbox/
// stage-install) and starts itself in one (as root).

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "bench/e2e/plugin_memory_sampler.h"
#include "bench/common/vorne_machine.h"
#include "common/dispatch_protocol.h"
#include "platform/facts/os_version.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/servio_client.h"
#include "tests/e2e/planted_machine.h"
#include "tests/support/installed_bundle.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorne::qrel::testing::ChildProcess;

constexpr int kBareRounds = 5;
constexpr int kRescanRounds = 3;
const fs::path kService = valdrin::testing::kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService";
const fs::path kPlantedFileList = "/tmp/planted-files";
const char* const kServiceJobLabel = "com.orvel.ValdrinFramework.PluginService";

// Runs the program to its end with its output discarded; its exit status,
// or -1 when it did not exit.
int run(const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Regular files changed since `since`, below the folders a planting writes
// to; the machine's own logs left out.
std::time_t changedSince = 0;
std::vector<std::string> changedFiles;

int collectChanged(const char* path, const struct stat* info, int type, FTW*) {
  const std::string text = path;
  if (text.rfind("/var/log/", 0) == 0) return 0;
  if (type == FTW_F && S_ISREG(info->st_mode) && info->st_ctime >= changedSince) changedFiles.push_back(text);
  return 0;
}

std::vector<std::string> filesChangedSince(std::time_t since) {
  changedSince = since;
  changedFiles.clear();
  for (const char* root : {"/Applications", "/Library", "/System", "/Users", "/Volumes", "/etc", "/tmp", "/usr/local", "/var"}) {
    ::nftw(root, collectChanged, 64, FTW_PHYS);
  }
  return changedFiles;
}

struct Machine {
  valdrin::testing::PlantedMachine planted;
  std::vector<std::string> pluginExecutables;
  std::vector<std::string> yaraCommand;
  std::unique_ptr<ChildProcess> service;
  std::size_t plantedFiles = 0;
};

Machine& machine() {
  static Machine instance;
  return instance;
}

// Plants the machine and prepares both sides; nothing of it is timed.
bool prepare() {
  auto& m = machine();
  const auto names = valdrin::testing::plantedPluginNames();
  valdrin::testing::keepOnlyInstalledPlugins(std::set<std::string>(names.begin(), names.end()));
  for (const auto& name : names) m.pluginExecutables.push_back((valdrin::testing::kInstalledPluginFolder / name).string());

  // Change times have whole seconds here: a second's margin keeps out what
  // the machine's layout wrote just before.
  ::sleep(1);
  const std::time_t start = std::time(nullptr);
  try {
    valdrin::testing::plantMachine(m.planted);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "planting failed: %s\n", error.what());
    return false;
  }
  const auto files = filesChangedSince(start);
  m.plantedFiles = files.size();
  std::ofstream list(kPlantedFileList);
  for (const auto& file : files) list << file << "\n";
  list.close();

  // One namespace per file: rule names need not differ between plugins.
  m.yaraCommand = {"/usr/bin/yara", "--scan-list"};
  std::ifstream rules(VALDRIN_PLANTED_RULES_LIST);
  int space = 0;
  for (std::string rule; std::getline(rules, rule);) {
    if (!rule.empty()) m.yaraCommand.push_back("rules" + std::to_string(space++) + ":" + rule);
  }
  m.yaraCommand.push_back(kPlantedFileList.string());

  // servio runs the installed service as a job; for the bare spawns no
  // service may answer.
  vorne::servio::ServioClient servio;
  const auto job = servio.copyJob(vorne::servio::Domain::System, kServiceJobLabel);
  const auto pid = job && job->contains("PID") ? job->at("PID").asInt64() : std::nullopt;
  servio.removeJob(vorne::servio::Domain::System, kServiceJobLabel);
  if (pid && !vorne::servio::testing::eventually([&] { return ::kill(static_cast<pid_t>(*pid), 0) != 0; }, 20s)) {
    std::fprintf(stderr, "the service job did not end\n");
    return false;
  }
  fs::remove(fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName);
  return true;
}

void BM_BareSpawns(benchmark::State& state) {
  auto& m = machine();
  for (auto _ : state) {
    for (const auto& executable : m.pluginExecutables) {
      if (run({executable}) < 0) {
        state.SkipWithError("a plugin executable did not exit");
        return;
      }
    }
  }
}

void BM_Yara(benchmark::State& state) {
  for (auto _ : state) {
    // 0: ran (matches or none); anything else is a broken command.
    if (run(machine().yaraCommand) != 0) {
      state.SkipWithError("yara failed");
      return;
    }
  }
}

void startService() {
  auto& m = machine();
  if (m.service) return;
  const auto socket = fs::path(vorne::qrel::kMachineSystemNamespace) / valdrin::kPluginServiceName;
  m.service = std::make_unique<ChildProcess>(std::vector<std::string>{kService.string()});
  vorne::servio::testing::eventually([&] { return fs::exists(socket); }, 20s);
}

void BM_Scan(benchmark::State& state) {
  startService();
  for (auto _ : state) {
    ChildProcess client({VALDRIN_TEST_CLIENT, "scan", "3", "0"});
    const auto reply = vorne::json::Json::parse(client.readLine(600s).value_or(""), nullptr, false);
    if (!reply.is_object() || reply.size() != machine().pluginExecutables.size()) {
      state.SkipWithError("the scan's reply lacks a plugin");
      return;
    }
  }
}

// Each plugin's peak resident size during the planted scan, in KiB.
std::map<std::string, long> plantedScanPeaks;
// Each plugin's own time in the planted scan, in seconds.
std::map<std::string, double> plantedScanSeconds;

// A log entry's time (ISO-8601 UTC with microseconds) in seconds since the epoch.
double secondsOf(const std::string& time) {
  std::tm parts{};
  const char* rest = ::strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr) return 0;
  return static_cast<double>(::timegm(&parts)) + (*rest == '.' ? std::strtod(rest, nullptr) : 0.0);
}

// The service's lines so far (subsystem "com.orvel.ValdrinFramework").
std::vector<vorne::log::Entry> serviceEntries() {
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.ValdrinFramework";
  return vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries;
}

// Each plugin's own time among `entries`: from the service's "Waiting for
// scanner [i/n] <identifier>..." to its "Got reply ... from scanner
// <identifier> @ <path>", by the identifier's last component.
std::map<std::string, double> pluginSeconds(const std::vector<vorne::log::Entry>& entries, std::size_t from) {
  const std::string waiting = "Waiting for scanner [";
  const std::string reply = " from scanner ";
  const auto shortName = [](std::string identifier) {
    identifier = identifier.substr(0, identifier.find(" @ "));
    return identifier.substr(identifier.rfind('.') + 1);
  };
  std::map<std::string, double> started, seconds;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const auto& message = entries[i].message;
    if (message.rfind(waiting, 0) == 0) {
      const auto name = message.find("] ");
      if (name == std::string::npos || !message.ends_with("...")) continue;
      started[shortName(message.substr(name + 2, message.size() - name - 5))] = secondsOf(entries[i].time);
    } else if (message.rfind("Got reply ", 0) == 0 && message.find(reply) != std::string::npos) {
      const auto name = shortName(message.substr(message.find(reply) + reply.size()));
      if (started.contains(name)) seconds[name] = secondsOf(entries[i].time) - started[name];
    }
  }
  return seconds;
}

// The planted scan, with the plugins' memory sampled while it runs.
void BM_PlantedScan(benchmark::State& state) {
  startService();
  const auto before = serviceEntries().size();
  valdrin::bench::PluginMemorySampler sampler(valdrin::testing::kInstalledPluginFolder);
  BM_Scan(state);
  sampler.stop();
  plantedScanSeconds = pluginSeconds(serviceEntries(), before);
  // The bundle's main executable lies in the same folder; it is no plugin.
  const auto names = valdrin::testing::plantedPluginNames();
  for (const auto& [name, peak] : sampler.peaksKiB()) {
    if (std::find(names.begin(), names.end(), name) != names.end()) plantedScanPeaks[name] = peak;
  }
}

// Started outside a Vorne machine: stages the build's install, then the same
// command in a fresh machine with it laid over.
int runInMachine(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "%s: runs in a Vorne machine, which needs root\n", argv[0]);
    return 1;
  }
  if (run({VALDRIN_STAGE_INSTALL, VALDRIN_BUILD_DIR, VORNE_STAGE_DIR}) != 0) {
    std::fprintf(stderr, "%s: cannot stage the install; build every target first\n", argv[0]);
    return 1;
  }
  return valdrin::bench::restartInVorneMachine(
      argc, argv, VORNE_SANDBOX_PATH,
      {"--layer", VORNE_STAGE_DIR, "--share", VALDRIN_SOURCE_DIR, "--share", VALDRIN_BUILD_DIR});
}

}  // namespace

int main(int argc, char** argv) {
  if (!vorne::isVorneMachine()) return runInMachine(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!prepare()) return 1;
  std::printf("%zu plugins, %zu planted files\n", machine().pluginExecutables.size(), machine().plantedFiles);

  // The bare side first: the planted scan removes files yara reads.
  for (int round = 0; round < kBareRounds; ++round) {
    const auto suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("bare_spawns" + suffix).c_str(), BM_BareSpawns)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("yara" + suffix).c_str(), BM_Yara)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  benchmark::RegisterBenchmark("planted_scan", BM_PlantedScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  for (int round = 0; round < kRescanRounds; ++round) {
    benchmark::RegisterBenchmark(("rescan/round:" + std::to_string(round)).c_str(), BM_Scan)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  valdrin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double bare = reporter.medianSeconds("bare_spawns") + reporter.medianSeconds("yara");
  const double planted = reporter.medianSeconds("planted_scan");
  const double rescan = reporter.medianSeconds("rescan");
  std::printf("bare spawns of the plugin executables %.3f s + yara over the planted files %.3f s = %.3f s "
              "(medians of %d rounds)\n",
              reporter.medianSeconds("bare_spawns"), reporter.medianSeconds("yara"), bare, kBareRounds);
  if (planted > 0 && bare > 0) {
    std::printf("full periodic scan of the planted machine: %.3f s, %.1fx the bare side\n", planted, planted / bare);
  }
  if (rescan > 0 && bare > 0) {
    std::printf("full periodic scans after it (median of %d): %.3f s, %.1fx the bare side\n", kRescanRounds, rescan,
                rescan / bare);
  }
  // Goal: no plugin above 50 MB (MiB here) at its peak during the planted scan.
  constexpr long kPeakGoalKiB = 50 * 1024;
  std::printf("each plugin in the planted scan: its own time (from the service's lines; the service runs "
              "the plugins one after another) and its peak resident size (sampled every 5 ms; goal: at most "
              "50 MiB):\n");
  int above = 0;
  for (const auto& [plugin, peak] : plantedScanPeaks) {
    const auto own = plantedScanSeconds.find(plugin);
    std::printf("  %-10s %7.3f s %6.1f MiB%s\n", plugin.c_str(), own == plantedScanSeconds.end() ? 0.0 : own->second,
                static_cast<double>(peak) / 1024.0, peak > kPeakGoalKiB ? "  (above the goal)" : "");
    above += peak > kPeakGoalKiB ? 1 : 0;
  }
  std::printf("%zu plugins sampled, %d above the goal\n", plantedScanPeaks.size(), above);
  machine().service.reset();
  machine().planted.servio.reset();
  benchmark::Shutdown();
  return 0;
}
