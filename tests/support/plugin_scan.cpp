/*
 * Drives one scan through the installed service and condenses the analytics events it leaves. The
 * scan prunes the plugin folder, starts the service, waits for its socket and lets the test client
 * send the request; the events are then read from a file, filtered by plugin name and sorted into
 * the parts that tests compare. The ScanUser given to the scan, the event name and the event
 * reading must agree, since it selects the socket, the way commands run, the name's ending and the
 * file.
 */
#include "tests/support/plugin_scan.h"

#include <chrono>
#include <filesystem>

#include "common/dispatch_protocol.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/log/log.h"
#include "platform/qrel/service_names.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"

namespace valdrin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The service's name: root's in the system namespace, the user's in its own.
fs::path serviceSocket(ScanUser user) {
  return user == ScanUser::Root
             ? fs::path(vorne::qrel::kMachineSystemNamespace) / kPluginServiceName
             : fs::path(vorne::qrel::kMachineUserNamespaces) / std::to_string(kConsoleUid) / kPluginServiceName;
}

std::vector<std::string> commandAs(ScanUser user, const std::vector<std::string>& command) {
  return user == ScanUser::Root ? command : asConsoleUser(command);
}

}  // namespace

void startMachineLog() {
  vorne::log::Log("com.orvel.ValdrinFramework.tests", "machine").write(vorne::log::Type::Default, "Machine log started");
}

std::string scanWithInstalledPlugins(const std::set<std::string>& plugins, const std::string& testClient,
                                     VDPluginPriority priority, std::chrono::seconds replyWait, ScanUser user) {
  // The folder is settled before the service starts, so that the service cannot look into it while
  // entries are being removed.
  keepOnlyInstalledPlugins(plugins);
  if (user == ScanUser::ConsoleUser) startMachineLog();
  const auto socket = serviceSocket(user);
  // The previous scan's service has ended; its name must not pass for the new one's.
  fs::remove(socket);
  // Declared before the client and so destroyed after it: the service object outlasts the whole
  // exchange.
  vorne::qrel::testing::ChildProcess service(
      commandAs(user, {(kInstalledBundle / "Contents/Library/LaunchServices/ValdrinPluginService").string()}));
  // With the old name removed, the socket's appearance shows that the new service is up. A timeout
  // returns the same empty string as a missing reply, so a caller cannot tell the two apart.
  if (!vorne::servio::testing::eventually([&] { return fs::exists(socket); }, 20s)) return "";
  vorne::qrel::testing::ChildProcess client(
      commandAs(user, {testClient, "scan", std::to_string(static_cast<std::uint64_t>(priority)), "0"}));
  return client.readLine(replyWait).value_or("");
}

std::vector<vorne::json::Json> pluginEvents(const std::string& eventPluginName, ScanUser user) {
  // A user's events are in "users/<uid>.analytics.log" beside root's file.
  const fs::path rootFile = vorne::analytics::kAnalyticsPath;
  const fs::path path = user == ScanUser::Root ? rootFile
                                               : rootFile.parent_path() / "users" /
                                                     (std::to_string(kConsoleUid) +
                                                      vorne::analytics::kUserAnalyticsSuffix);
  // A missing file counts as no events rather than as a failure.
  if (!fs::exists(path)) return {};
  std::vector<vorne::json::Json> events;
  // The reader's temporary result lives until the loop ends, so matching events can be moved out
  // of it instead of copied.
  for (auto& event : vorne::analytics::readEvents(path.string()).events) {
    if (event["payload"].value("plugin_identifier", "") == eventPluginName) events.push_back(std::move(event));
  }
  return events;
}

std::string eventNameAs(const std::string& rootEventName, ScanUser user) {
  const std::string root = ".Root";
  // For the console user "X.Root" becomes "X.User"; a name without the ".Root" ending comes back
  // unchanged.
  if (user == ScanUser::Root || !rootEventName.ends_with(root)) return rootEventName;
  return rootEventName.substr(0, rootEventName.size() - root.size()) + ".User";
}

// Paths and process paths keep their order and duplicates, while job labels go into a set and lose
// both. Events with other names are passed over.
SeenEvents seen(const std::vector<vorne::json::Json>& events) {
  SeenEvents seen;
  for (const auto& event : events) {
    const auto name = event.value("name", "");
    const auto& payload = event["payload"];
    if (name == "com.orvel.korvath.path") {
      seen.paths.emplace_back(payload.value("event_type", ""), payload.value("filesystem_path", ""));
    } else if (name == "com.orvel.korvath.launchdaemonagent") {
      seen.jobLabels.insert(payload.value("service_label", ""));
    } else if (name == "com.orvel.korvath.process") {
      seen.processPaths.push_back(payload.value("process_executable_path", ""));
    }
  }
  // Only the last event can supply the code, so the events must be passed oldest first. A
  // completion followed by another event leaves the code empty.
  if (!events.empty() && events.back().value("name", "") == "com.orvel.korvath.completion") {
    seen.completionCode = events.back()["payload"].value("status_code", "");
  }
  return seen;
}

}  // namespace valdrin::testing
