/*
 * A run compiles the detection rules once, lists the launchd jobs and hands each to checkPlist,
 * which detects and removes in one pass. That method filters by arguments and path, runs both file
 * checks, and only after a hit deals with the working folder, the job and its job file. Outcomes
 * gather in statusReports_, from which the final status is drawn. The run has to come before
 * scanExecutable is used, because it sets rostivalExeYaraRule_. Failures to list, scan or delete
 * are caught where they happen and become statuses, log lines or a false answer, so later jobs
 * still get their turn.
 */
#include "plugins/Rostival/rostival_plugin.h"

#include <exception>

#include "common/error.h"
#include "framework/files/path/path_api.h"
#include "framework/files/yara/yara_api.h"
#include "plugins/Rostival/string_table.h"
#include "plugins/Rostival/working_directory.h"
#include "plugins/frame/job_text.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

// A working folder the plugin will not delete, and why.
class WorkingDirectoryRefused : public Error {
 public:
  // Thrown only inside a remediation step, which turns it into a failed status ending in a text
  // such as "Refused to delete /usr: it is a top-level folder".
  WorkingDirectoryRefused(const std::string& path, const std::string& reason)
      : Error("com.orvel.ValdrinFramework.plugins.Rostival", 1, "Refused to delete " + path + ": " + reason) {}
};

// Follows Swift's way of printing an optional, so a job without a job file gives "ROSTIVAL plist:
// nil" instead of a null dereference.
std::string optionalForm(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  return entry ? "Optional(" + entry->description() + ")" : "nil";
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid; the three functions below work the same way.
const std::string& rostivalExecutableMarker() {
  static const std::string marker = makeStringConstant(table::stringTableEntry0);
  return marker;
}

const std::string& rostivalCompanionName() {
  static const std::string name = makeStringConstant(table::stringTableEntry1);
  return name;
}

// The order carries meaning: existingKnownPaths picks the fifth name by position, and
// checkKnownPaths reports in this order.
const std::vector<std::string>& rostivalKnownNames() {
  static const std::vector<std::string> names = stringListFromTable(table::knownNamesCount, table::knownNamesEntry);
  return names;
}

const std::string& rostivalRuleText() {
  static const std::string rules = makeStringConstant(table::stringTableEntry2);
  return rules;
}

std::shared_ptr<VDPluginPathProtocol> knownPathEntry(ValdrinPluginAPIPath& files, const std::string& name,
                                                     VDPluginPathProtocol& directory) {
  return files.getEntry(directory.getURL().appendingPathComponent(name));
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> existingKnownPaths(
    const std::vector<std::shared_ptr<VDPluginPathProtocol>>& entries, std::int64_t& count) {
  // Index 4 is the fifth name; at() throws std::out_of_range should the table ever hold fewer than
  // five.
  const auto& fifthName = rostivalKnownNames().at(4);
  std::vector<std::shared_ptr<VDPluginPathProtocol>> existing;
  for (const auto& entry : entries) {
    if (!entry->exists()) continue;
    // Sent while the entry is still on disk and before the caller weighs the number found, so a
    // folder with only two known names sends events as well.
    entry->uploadMetadata();
    if (entry->getURL().lastPathComponent() == fifthName) {
      try {
        for (const auto& child : entry->asDirectory()->getChildren()) child->uploadMetadata();
      } catch (const std::exception&) {
        // Not a folder, or one that cannot be listed: its children tell nothing.
      }
    }
    ++count;
    existing.push_back(entry);
  }
  return existing;
}

RostivalPlugin::RostivalPlugin() : FramePlugin("ROSTIVAL", 1), rules_(rostivalRuleText()) {}

// Only a pointer to the hub is kept, so the hub must outlive the plugin.
RostivalPlugin::RostivalPlugin(VDAPIHelpersProtocol& hub, std::string rules)
    : FramePlugin("ROSTIVAL", 1), hub_(&hub), rules_(std::move(rules)) {}

// The process's hub is looked up at each use, not when the plugin is built.
VDAPIHelpersProtocol& RostivalPlugin::hub() const { return hub_ != nullptr ? *hub_ : VDAPI(); }

ValdrinPluginServioAPIProtocol::Jobs RostivalPlugin::enumerateJobs() {
  ValdrinPluginServioAPIProtocol::Jobs jobs;
  const auto servio = hub().servio();
  if (hub().isRoot()) {
    try {
      jobs = servio->getLaunchDaemons();
    } catch (const std::exception& error) {
      const std::string text = std::string("Failed to enumerate launch daemons: ") + error.what();
      logger().error(text, false);
      statusReports_.report({Code::Fail, text});
    }
  }
  try {
    const auto agents = servio->getLaunchAgents();
    // Agents go behind the daemons, so daemons are handled first. An agent failure leaves the
    // daemons already listed in place.
    jobs.insert(jobs.end(), agents.begin(), agents.end());
  } catch (const std::exception& error) {
    const std::string text = std::string("Failed to enumerate launch agents: ") + error.what();
    logger().warning(text, false);
    statusReports_.report({Code::Fail, text});
  }
  // Comes on top of a listing failure: for a user whose agents cannot be listed, two statuses are
  // reported.
  if (jobs.empty()) statusReports_.report({Code::Fail, "Failed to find launchagents or daemons on this system"});
  return jobs;
}

bool RostivalPlugin::checkPlist(ValdrinServioDaemonAgentProtocol& job) {
  if (!job.arguments().empty()) return false;
  std::shared_ptr<VDPluginPathProtocol> executable;
  try {
    executable = job.executable();
  } catch (const std::exception&) {
    return false;
  }
  // The whole path is searched, so a marker in a folder name counts as much as one in the file
  // name.
  if (!executable || executable->getPath().find(rostivalExecutableMarker()) == std::string::npos) return false;

  // Both checks run before either answer is used. Joining them with || would skip the companion
  // folder whenever the executable matched, and leave its entries behind.
  const bool executableHit = scanExecutable(executable);
  // The companion is a sibling of the executable: for "/a/b/agent" it is the entry of the
  // companion name in "/a/b".
  const auto companion =
      hub().file()->getEntry(executable->getURL().deletingLastPathComponent().appendingPathComponent(
          rostivalCompanionName()));
  const bool knownPathHit = checkKnownPaths(companion);
  if (!executableHit && !knownPathHit) return false;

  job.uploadMetadata();
  statusReports_.report({Code::ThreatDetected, "ROSTIVAL plist detected: " + jobDefaultDescription(job)});
  // Passed as paths, because the checks above may already have deleted both items.
  removeWorkingDirectory(job, {executable->getPath(), companion->getPath()});
  statusReports_.remediate("ROSTIVAL plist: " + optionalForm(job.plistPath()), [&job] {
    try {
      job.unload();
    } catch (const std::exception&) {
      // A job that cannot be unloaded still loses its job file.
    }
    // Only a failure here makes the step fail, as an unload failure is swallowed above.
    job.removePlist();
  });
  return true;
}

// The job's own text names the folder: deleted only when the folder is
// plainly the family's own (working_directory.h); refused, it is reported
// with its analytics event and the remediation fails with the reason.
void RostivalPlugin::removeWorkingDirectory(ValdrinServioDaemonAgentProtocol& job,
                                            const std::vector<std::string>& belongings) {
  const auto value = job["WorkingDirectory"];
  const auto* path = value.asString();
  // Null when the job has no such key or its value is not a string; there is then nothing to
  // delete and no status.
  if (path == nullptr) return;
  const auto entry = hub().file()->getEntry(*path);
  std::shared_ptr<VDPluginDirectoryProtocol> directory;
  try {
    directory = entry->asDirectory();
  } catch (const std::exception&) {
    return;
  }
  // Judged after the folder test, so a missing path or a plain file is skipped silently, while an
  // existing folder that is refused gets a failed status.
  if (const auto refusal = workingDirectoryRefusal(*path, belongings)) {
    entry->uploadMetadata();
    statusReports_.remediate("Delete working directory",
                             [&] { throw WorkingDirectoryRefused(*path, *refusal); });
    return;
  }
  statusReports_.remediate("Delete working directory", [&] { directory->deleteItem(); });
}

bool RostivalPlugin::scanExecutable(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  if (!entry->exists()) return false;
  std::shared_ptr<VDPluginFileProtocol> file;
  try {
    file = entry->asFile();
  } catch (const std::exception&) {
    logger().debug("Tried to scan non-file path: " + entry->description(), false);
    return false;
  }
  std::shared_ptr<YaraScanResultProtocol> result;
  try {
    // Needs the rule compiled by run; the pointer is null until then.
    result = rostivalExeYaraRule_->scan(*file);
  } catch (const std::exception& error) {
    logger().warning("Could not scan file " + file->getPath() + ": " + error.what(), false);
    return false;
  }
  if (!result->hasMatches()) return false;
  // Kept in a variable so that the outcome below can name it as its cause.
  const ValdrinPluginCompletionStatus detection(Code::ThreatDetected, "ROSTIVAL executable detected: " +
                                                                          entry->description());
  statusReports_.report(detection);
  try {
    // A link is deleted as the link.
    entry->deleteItem();
    statusReports_.report({Code::ThreatRemediated, "ROSTIVAL executable removed: " + entry->description(), {detection}});
  } catch (const std::exception& error) {
    statusReports_.report({Code::FailedToRemediate,
                           "ROSTIVAL executable could not be removed: " + entry->description() + ": " + error.what(),
                           {detection}});
  }
  // True even when the deletion failed: the match alone makes the job a finding, so its job file
  // is still removed.
  return true;
}

bool RostivalPlugin::checkKnownPaths(const std::shared_ptr<VDPluginPathProtocol>& entry) {
  try {
    // The result is dropped; the call only tests whether the entry is a folder.
    entry->asDirectory();
  } catch (const std::exception&) {
    return false;
  }
  const auto files = hub().file();
  std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
  for (const auto& name : rostivalKnownNames()) entries.push_back(knownPathEntry(*files, name, *entry));
  std::int64_t count = 0;
  const auto existing = existingKnownPaths(entries, count);
  // With two known names nothing is deleted or reported; with three, all those found go.
  if (existing.size() < 3) return false;
  for (const auto& known : existing) {
    statusReports_.report({Code::ThreatDetected, "ROSTIVAL path found: " + known->description()});
    try {
      // A link is deleted as the link.
      known->deleteItem();
      statusReports_.report({Code::ThreatRemediated, "ROSTIVAL path removed: " + known->description()});
    } catch (const std::exception& error) {
      statusReports_.report({Code::FailedToRemediate,
                             "ROSTIVAL path could not be removed: " + known->description() + ": " + error.what()});
    }
  }
  return true;
}

ValdrinPluginCompletionStatus RostivalPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  try {
    rostivalExeYaraRule_ = hub().yara()->fromRuleString(rules_);
  } catch (const std::exception& error) {
    statusReports_.report({Code::Fail, std::string("Failed to compile YARA rule: ") + error.what()});
    return statusReports_.finalStatus();
  }
  // The list is complete before the first job is handled, so removing job files does not disturb
  // the loop.
  for (const auto& job : enumerateJobs()) {
    if (checkPlist(*job)) logger().critical("Found ROSTIVAL", false);
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
