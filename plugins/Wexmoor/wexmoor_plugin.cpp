/*
 * Picks out launch agents whose executable path matches a pattern and whose first argument lies in
 * an allowed caches folder, scans that file with YARA rules, and then either removes file and job
 * or sends their metadata. run() gathers the table's texts and the machine's homes and hands them
 * to scan(), which works on whatever it is given. For a job the tests on path text come first and
 * the file's content is scanned last. Outcomes gather in statusReports_, from which the final
 * status is taken.
 */
#include "plugins/Wexmoor/wexmoor_plugin.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include "framework/files/path/path_api.h"
#include "framework/runtime/utilities/regex.h"
#include "framework/runtime/utilities/url_prefix.h"
#include "platform/facts/accounts.h"
#include "plugins/Wexmoor/string_table.h"
#include "plugins/frame/local_users.h"
#include "plugins/frame/string_constants.h"
// YARA's header defines macros that clash with the JSON library's names: last.
#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_matcher.h"

namespace valdrin {
namespace {

constexpr std::array<const char*, 3> kSystemAgentFolders = {
    "/System/Library/LaunchAgents", "/Library/Orvel/System/Library/LaunchAgents", "/Library/LaunchAgents"};

// Compared as component lists, so the whole folder has to match: a folder below one of the system
// folders is not that folder.
bool sameFolder(const std::string& a, const std::string& b) { return pathComponents(a) == pathComponents(b); }

// A home of "/" is dropped before joining, so it gives "/Library/Caches" and not
// "//Library/Caches".
std::string below(const std::string& home, const char* relative) {
  return (home == "/" ? std::string() : home) + "/" + relative;
}

ValdrinPluginCompletionStatus failedToInitialize() {
  return ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, "Failed to initialize plugin");
}

}  // namespace

const WexmoorDetection& wexmoorDetection() {
  static const WexmoorDetection detection{makeStringConstant(table::stringTableEntry0),
                                          makeStringConstant(table::stringTableEntry1)};
  return detection;
}

WexmoorHomes machineHomes() {
  WexmoorHomes homes;
  try {
    // An account without a home gives an empty string, which the code below and cachesFoldersOf()
    // take as no home at all.
    homes.own = vorne::homeFolderOf(vorne::currentUserName()).value_or("");
  } catch (const std::exception&) {
    // No account for the caller: only the users' homes count.
  }
  if (!homes.own.empty()) homes.accounts.push_back(homes.own);
  for (const auto& home : userHomeDirectories()) {
    const auto path = home.path();
    // The caller can be a local user too; without this test its caches folder would be listed
    // twice.
    if (std::none_of(homes.accounts.begin(), homes.accounts.end(),
                     [&](const std::string& known) { return sameFolder(known, path); })) {
      homes.accounts.push_back(path);
    }
  }
  return homes;
}

bool executablePathMatches(const VDPluginPathProtocol& executable, const std::string& pattern) {
  return regexMatch(executable.getPath(), pattern, 0);
}

// The first rule that fits decides. A plist in /Users/a/Library/LaunchAgents gives only
// /Users/a/Library/Caches when /Users/a is a known home, while one in /Library/LaunchAgents gives
// a caches folder per account. The result can be empty; isInCaches() is then false and the job is
// skipped.
std::vector<std::string> cachesFoldersOf(const ValdrinServioDaemonAgentProtocol& job, const WexmoorHomes& homes) {
  std::vector<std::string> caches;
  const auto plist = job.plistPath();
  if (plist) {
    const auto folder = plist->getURL().deletingLastPathComponent().path();
    if (std::any_of(kSystemAgentFolders.begin(), kSystemAgentFolders.end(),
                    [&](const char* system) { return sameFolder(folder, system); })) {
      for (const auto& home : homes.accounts) caches.push_back(below(home, "Library/Caches"));
      return caches;
    }
    for (const auto& home : homes.accounts) {
      if (sameFolder(folder, below(home, "Library/LaunchAgents"))) return {below(home, "Library/Caches")};
    }
  }
  if (!homes.own.empty()) caches.push_back(below(homes.own, "Library/Caches"));
  return caches;
}

bool isInCaches(const VDPluginPathProtocol& file, const std::vector<std::string>& caches) {
  const auto path = file.getPath();
  // The empty test has to come first, as front() on an empty string is undefined.
  if (path.empty() || path.front() != '/') return false;
  const auto components = pathComponents(path);
  if (std::any_of(components.begin(), components.end(),
                  [](const std::string& component) { return component == "." || component == ".."; })) {
    return false;
  }
  return std::any_of(caches.begin(), caches.end(), [&](const std::string& folder) { return hasPrefix(path, folder); });
}

ValdrinPluginCompletionStatus WexmoorPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  auto& hub = VDAPI();
  // Tested here as well as in scan(), so that no account is looked up for a caller that is not
  // root.
  if (!hub.isRoot()) return statusReports_.finalStatus();
  return scan(hub, wexmoorDetection(), machineHomes());
}

ValdrinPluginCompletionStatus WexmoorPlugin::scan(VDAPIHelpersProtocol& hub, const WexmoorDetection& detection,
                                                  const WexmoorHomes& homes) {
  if (!hub.isRoot()) return statusReports_.finalStatus();
  std::shared_ptr<YaraMatcherProtocol> matcher;
  ValdrinPluginServioAPIProtocol::Jobs jobs;
  try {
    matcher = hub.yara()->fromRuleString(detection.ruleText);
    jobs = hub.servio()->getLaunchAgents();
  } catch (const std::exception&) {
    // One text for both: the run cannot start.
    return failedToInitialize();
  }

  for (const auto& job : jobs) {
    std::shared_ptr<VDPluginFileProtocol> file;
    try {
      // These steps share one try block: an exception from any of them skips this job and the loop
      // goes on.
      if (!executablePathMatches(*job->executable(), detection.executablePattern)) continue;
      const auto arguments = job->arguments();
      if (arguments.empty()) continue;
      // The text as written: no tilde is expanded, a relative path is no
      // file in a caches folder.
      file = hub.file()->getEntry(arguments.front())->asFile();
    } catch (const std::exception&) {
      continue;
    }
    if (!isInCaches(*file, cachesFoldersOf(*job, homes))) continue;

    std::shared_ptr<YaraScanResultProtocol> result;
    try {
      result = matcher->scan(*file);
    } catch (const std::exception&) {
      // With no result the else branch below is taken: file and job are reported and nothing is
      // removed.
      result.reset();  // treated as a clean scan
    }
    if (result && result->hasMatches()) {
      // The actions capture the shared pointers by copy, so file and job stay alive as long as the
      // actions do. The file comes first and the plist last.
      statusReports_.remediate("Service label: " + job->label() + " reason: " + result->matchingRuleNames(),
                               {[file] { file->deleteItem(); }, [job] { job->killExecutable(); },
                                [job] { job->unload(); }, [job] { job->removePlist(); }});
    } else {
      file->uploadMetadata();
      job->uploadMetadata();
    }
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
