// Nesquar's scan of a machine with 200 application bundles and a project
// tree of 20,000 files, against the yara command-line tool scanning the same
// files with the same rules (compiled beforehand by yarac).
//
// The plugin runs as a user's run over the hub's doubles: the 200 bundles
// are those of 200 running processes (the one check that is not tied to
// fixed folders, so a temporary tree can stand for the machine), each is
// tested for being suspect and trusted and its resources are scanned; the
// metadata search answers the project folder, whose every file is scanned.
// Nothing matches, so nothing is removed and every round scans the same.
// The sides alternate over 5 rounds; the medians and their ratio are printed.
// Numbers only: nothing is asserted.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "framework/files/path/plugin_file.h"
#include "framework/runtime/utilities/run_command.h"
#include "platform/log/log.h"
#include "plugins/Nesquar/nesquar_plugin.h"
#include "plugins/Nesquar/testing/nesquar_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 200;
constexpr int kProjectFiles = 20000;
constexpr int kRounds = 5;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A bundle with the family's executable name and companion file, and a few
// other resources, none of them marked.
void makeBundle(const fs::path& bundle, int number) {
  write(bundle / "Contents/Info.plist",
        valdrin::nesquar::testing::plistText({{"CFBundleIdentifier", "com.example.app" + std::to_string(number)},
                                              {"CFBundleExecutable", "nqlauncher"}}));
  fs::create_directories(bundle / "Contents/Vorne");
  fs::copy_file("/bin/true", bundle / "Contents/Vorne/nqlauncher");
  write(bundle / "Contents/Resources/nqstate.dat", "state of app " + std::to_string(number) + "\n");
  for (int resource = 0; resource < 8; ++resource) {
    write(bundle / "Contents/Resources" / ("part" + std::to_string(resource / 4)) / ("r" + std::to_string(resource) + ".txt"),
          std::string(2048, static_cast<char>('a' + resource)));
  }
}

// Folders ten levels deep at most, 50 files each, a few kilobytes a file.
void makeProject(const fs::path& project) {
  write(project / "workspace.nqproj", "project\n");
  for (int file = 0; file < kProjectFiles; ++file) {
    const int folder = file / 50;
    fs::path path = project;
    for (int level = 0; level < folder % 9; ++level) path /= "d" + std::to_string(level);
    path /= "f" + std::to_string(folder) + "_" + std::to_string(file % 50) + ".js";
    write(path, "function f" + std::to_string(file) + "() { return " + std::string(3000, 'x') + "; }\n");
  }
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int measure(const std::string& folder) {
  const fs::path root = folder;
  const auto bundles = root / "Applications";
  for (int number = 0; number < kBundles; ++number) makeBundle(bundles / ("App" + std::to_string(number) + ".app"), number);
  const auto project = root / "Projects/Big";
  makeProject(project);

  valdrin::nesquar::testing::NesquarHub hub;
  hub.root = false;
  hub.files->found = {project.string()};
  class AllProcesses : public valdrin::dsl::testing::ListedProcesses {
   public:
    std::vector<std::shared_ptr<valdrin::VDProcessProtocol>> getAllProcesses(bool) override { return processes; }
  };
  auto processes = std::make_shared<AllProcesses>();
  const auto journal = valdrin::dsl::testing::newJournal();
  for (int number = 0; number < kBundles; ++number) {
    const auto executable = std::make_shared<valdrin::VDPluginFile>(
        (bundles / ("App" + std::to_string(number) + ".app") / "Contents/Vorne/nqlauncher").string());
    processes->processes.push_back(
        std::make_shared<valdrin::dsl::testing::JournalProcess>(journal, 10000 + number, "nqlauncher", false, executable));
  }
  hub.processAPI = processes;

  const auto compiled = (root / "rules.yarc").string();
  if (valdrin::runCommand("/usr/bin/yarac", {NESQUAR_RULES, compiled}).status != 0) {
    std::fprintf(stderr, "nesquar_scan_bench: yarac could not compile the rules\n");
    return 1;
  }

  std::vector<double> plugin;
  std::vector<double> tool;
  for (int round = 0; round < kRounds; ++round) {
    const auto pluginRound = [&] {
      valdrin::nesquar::NesquarPlugin nesquar;
      const auto status = nesquar.scan(hub);
      if (status.statusCode() != valdrin::ValdrinPluginCompletionStatus::Code::NoThreatDetected) {
        std::fprintf(stderr, "nesquar_scan_bench: the scan found something: %s\n", status.description().c_str());
      }
    };
    const auto toolRound = [&] {
      for (const auto& tree : {bundles, project}) {
        valdrin::runCommand("/usr/bin/yara", {"-w", "-C", "-r", "-p", "1", compiled, tree.string()});
      }
    };
    if (round % 2 == 0) {
      plugin.push_back(secondsOf(pluginRound));
      tool.push_back(secondsOf(toolRound));
    } else {
      tool.push_back(secondsOf(toolRound));
      plugin.push_back(secondsOf(pluginRound));
    }
  }
  const double pluginSeconds = valdrin::bench::median(plugin);
  const double toolSeconds = valdrin::bench::median(tool);
  std::printf("%d bundles and %d project files, median of %d rounds:\n", kBundles, kProjectFiles, kRounds);
  std::printf("  Nesquar scan     %7.3f s\n  yara tool        %7.3f s\n", pluginSeconds, toolSeconds);
  std::printf("  Nesquar time / yara tool time: %.2f\n", pluginSeconds / toolSeconds);
  return 0;
}

}  // namespace

int main() {
  // Scans log hits; a benchmark must not fill the machine's log.
  vorne::log::setDestinationForTesting(std::string());
  if (!fs::exists("/usr/bin/yara") || !fs::exists("/usr/bin/yarac")) {
    std::fprintf(stderr, "nesquar_scan_bench: needs the yara and yarac tools\n");
    return 1;
  }
  return valdrin::bench::runInScratchFolder("nesquar-scan-bench", measure);
}
