#pragma once
// A Vorne machine planted for every DSL plugin at once: each plugin's own
// planting program run in turn, with the built servio started where the
// plantings need it. Shared by the whole-machine test and its benchmark, so
// both plant the same machine. A plugin joins by one row in plantedPlugins()
// and its name in VALDRIN_PLANTED_PLUGINS (tests/e2e/CMakeLists.txt).

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
  // The output of each engine family's latest planting, by family, and the
  // run it was laid for.
  std::map<std::string, std::vector<std::string>> familyPrinted;
  std::map<std::string, bool> familyPlantedForRoot;
};

// Runs every planting (as root, in a fresh Vorne machine), starts servio
// between the two kinds and waits until every job loaded to run at load has
// started. Throws std::runtime_error naming the planting that failed.
void plantMachine(PlantedMachine& machine);

// The removal engine's families, planted on the same machine for the
// engine's plugin. The root run is the daemon scheduler's periodic scan,
// the user run the console user's agent scan. A family joins by one row in
// plantedFamilies() and its name in VALDRIN_PLANTED_FAMILIES
// (tests/e2e/CMakeLists.txt).
inline constexpr const char* kEnginePlugin = "ZNKv3";

enum class FamilyRuns { Root, User, Both };

struct PlantedFamily {
  std::string name;           // its class
  std::string detectionName;  // the family name its records carry
  // Its planting program (engine/families/testing), run with "root" or
  // "user": what it prints "planted" that run removes (or, for a family
  // that only reports, reports), what it prints "kept" stays.
  std::string planting;
  FamilyRuns runs;
  // It removes what it finds: a "com.orvel.znkv3.family" record names it.
  // Otherwise it only reports: "detection" log-event records name each
  // planted file, and the files stay.
  bool removes = true;
};

const std::vector<PlantedFamily>& plantedFamilies();

bool hasRootRun(const PlantedFamily& family);
bool hasUserRun(const PlantedFamily& family);

// Plants every family for the user run that has one and is not planted for
// it yet: before the console user's scan, the families of both runs are
// laid again for it (plantMachine laid them for the root run).
void plantFamiliesForUserRun(PlantedMachine& machine);

// The engine's records of one writer (0 for the root run, the console
// user's uid for the user run): how many family records name `family`, and
// the file names of the "detection" log-event records of `family`.
int familyRecordCount(const std::string& family, uid_t writer);
std::vector<std::string> detectionFileNames(const std::string& family, uid_t writer);
// The file names of every file-action record of one writer.
std::vector<std::string> fileActionNames(uid_t writer);
// The lines of a planting's settings (engine/families/testing/settings_planting.h:
// "certificate-removed|kept <serial hex>", "dns-removed|kept <service>
// <address>") that the machine does not match now.
std::vector<std::string> settingsNotAsPrinted(const std::vector<std::string>& printed);
// The messages of every error record of one writer ("<family>: <text>").
std::vector<std::string> errorMessages(uid_t writer);
// (file name, status) of the log-event records of `family` with `eventType`, of one writer.
std::vector<std::pair<std::string, std::string>> eventRecords(const std::string& family, const std::string& eventType,
                                                              uid_t writer);
// A path as those records name it ("~/x" inside a home under /Users).
std::string reportedName(const std::string& path);

// The "<Identifier>" of a plugin in the service's reply.
std::string replyKeyOf(const std::string& pluginName);

}  // namespace valdrin::testing
