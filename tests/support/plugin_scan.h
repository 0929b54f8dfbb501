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

// Keeps only `plugins` in the installed bundle, starts the installed
// service, asks it for one periodic scan of the plugins of `priority`
// (every priority unless told: a test's own plugin may be of low priority)
// through `testClient` (the built valdrin_test_client) and returns the reply
// line: the collator's merged codes as JSON, empty when no reply came within
// `replyWait`.
std::string scanWithInstalledPlugins(const std::set<std::string>& plugins, const std::string& testClient,
                                     VDPluginPriority priority = VDPluginPriority::All,
                                     std::chrono::seconds replyWait = std::chrono::minutes(3));

// The analytics events whose payload names `eventPluginName`
// ("<Plugin>.Root" for the events a plugin's run sends), oldest first.
std::vector<vorne::json::Json> pluginEvents(const std::string& eventPluginName);

// The parts of a plugin's events the tests check.
struct SeenEvents {
  std::vector<std::pair<std::string, std::string>> paths;  // (event_type, filesystem_path)
  std::set<std::string> jobLabels;                         // service_label of job events
  std::vector<std::string> processPaths;                   // process_executable_path of process events
  std::string completionCode;                              // status_code of the last event, when a completion
};
SeenEvents seen(const std::vector<vorne::json::Json>& events);

}  // namespace valdrin::testing
