#pragma once
// What a plugin's machine test does around one scan: run the installed
// service with only the named plugins laid in, ask it for a periodic scan
// through the test client, and read back the analytics events the plugin
// sent, summed up as the tests compare them.

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/run_enumerations.h"
#include "platform/json/json.h"

namespace valdrin::testing {

// Who a scan runs as: root (the machine's daemon and scheduler) or the
// console user, whose own dispatch service then runs the plugins as that
// user, as the user's agents do.
enum class ScanUser { Root, ConsoleUser };

// Writes one line of root's to the machine's log, which makes the log's
// folders as servio's first line does on a booted machine: a service started
// directly as a user cannot make them, and would log nothing.
void startMachineLog();

// Keeps only `plugins` in the installed bundle, starts the installed
// service, asks it for one periodic scan of the plugins of `priority`
// (every priority unless told: a test's own plugin may be of low priority)
// through `testClient` (the built valdrin_test_client) and returns the reply
// line: the collator's merged codes as JSON, empty when no reply came within
// `replyWait`. As the console user, the service and the client both run as
// that user, the service in the user's own namespace.
std::string scanWithInstalledPlugins(const std::set<std::string>& plugins, const std::string& testClient,
                                     VDPluginPriority priority = VDPluginPriority::All,
                                     std::chrono::seconds replyWait = std::chrono::minutes(3),
                                     ScanUser user = ScanUser::Root);

// The analytics events whose payload names `eventPluginName`, oldest first:
// "<Plugin>.Root" for the events of a root run, from the sink (root's file
// and every user's); "<Plugin>.User" for a console-user run, from that
// user's own file only, so each event is surely one the user's run sent.
std::vector<vorne::json::Json> pluginEvents(const std::string& eventPluginName, ScanUser user = ScanUser::Root);

// The name a plugin's events carry in a run as `user`, from the name they
// carry as root ("<Plugin>.Root").
std::string eventNameAs(const std::string& rootEventName, ScanUser user);

// The parts of a plugin's events the tests check.
struct SeenEvents {
  std::vector<std::pair<std::string, std::string>> paths;  // (event_type, filesystem_path)
  std::set<std::string> jobLabels;                         // service_label of job events
  std::vector<std::string> processPaths;                   // process_executable_path of process events
  std::string completionCode;                              // status_code of the last event, when a completion
};
SeenEvents seen(const std::vector<vorne::json::Json>& events);

}  // namespace valdrin::testing
