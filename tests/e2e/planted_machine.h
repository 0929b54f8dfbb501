#pragma once
// A Vorne machine planted for every DSL plugin at once: each plugin's own
// planting program run in turn, with the built servio started where the
// plantings need it. Shared by the whole-machine test and its benchmark, so
// both plant the same machine. A plugin joins by one row in plantedPlugins()
// and its name in VALDRIN_PLANTED_PLUGINS (tests/e2e/CMakeLists.txt).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/servio/testing/machine_servio.h"

namespace valdrin::testing {

// A plugin's code in the scan's reply and the status of its completion event.
struct ScanOutcome {
  int code;
  std::string completion;
};

struct PlantedPlugin {
  std::string name;       // its file in the bundle's plugin folder
  std::string eventName;  // "plugin_identifier" of the events its run sends
  std::vector<std::string> planting;  // the planting program and its arguments
  // Its planting loads jobs through servioctl, so it runs once servio does;
  // the others run before, so that servio loads the job files they lay.
  bool plantsThroughServio = false;
  ScanOutcome firstScan;   // what the plugin's own machine test expects
  ScanOutcome secondScan;  // after the first scan (and `beforeSecondScan`)
  // What the plugin's own test does to the machine between its scans (a
  // user ending what was only reported), given the planting's output lines.
  std::function<void(const std::vector<std::string>& printed)> beforeSecondScan;
};

const std::vector<PlantedPlugin>& plantedPlugins();

// The plugins' file names, as the installed bundle holds them.
std::vector<std::string> plantedPluginNames();

// Whether a planted plugin does its work when a user runs it: all but those
// that scan only as root (Hollarn reads other processes' memory; Sarnox and
// Wexmoor walk other users' agents and caches).
bool worksAsAUser(const PlantedPlugin& plugin);

struct PlantedMachine {
  std::optional<vorne::servio::testing::RunningServio> servio;
  // Each planting's standard output, by plugin.
  std::map<std::string, std::vector<std::string>> printed;
};

// Runs every planting (as root, in a fresh Vorne machine), starts servio
// between the two kinds and waits until every job loaded to run at load has
// started. Throws std::runtime_error naming the planting that failed.
void plantMachine(PlantedMachine& machine);

// The "<Identifier>" of a plugin in the service's reply.
std::string replyKeyOf(const std::string& pluginName);

}  // namespace valdrin::testing
