/*
 * Works through a file list, the launch agents and another file list, and turns what happened to
 * each item into statuses from which the run's result is computed. Listed paths have their "~"
 * expanded just before use, then go to the file API or are compared with the agents' job files. A
 * failed deletion or agent step is logged and reported where it happens and the work goes on, so
 * one stubborn item does not keep the rest in place. Items that are absent leave no status.
 */
#include "plugins/Quelbin/quelbin_plugin.h"

#include <exception>

#include "framework/files/path/path_api.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/system/servio/servio_error.h"
#include "plugins/Quelbin/string_table.h"
#include "plugins/frame/job_text.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

// Keeps the order of the getters, which is also the order in which the files are deleted and
// reported.
std::vector<QuelbinFile> listFromTable(std::initializer_list<StringTableGetter> getters) {
  std::vector<QuelbinFile> list;
  for (const auto getter : getters) list.push_back({makeStringConstant(getter)});
  return list;
}

std::vector<std::string> expandedPaths(const std::vector<QuelbinFile>& list) {
  std::vector<std::string> paths;
  for (const auto& file : list) paths.push_back(expandingTildeInPath(file.path));
  return paths;
}

}  // namespace

const std::vector<QuelbinFile>& firstDeletionList() {
  using namespace table;
  // A function-local static: the reference handed out stays valid after the call, so callers can
  // loop over it without a copy.
  static const auto list =
      listFromTable({stringTableEntry1, stringTableEntry2, stringTableEntry3, stringTableEntry4, stringTableEntry5,
                     stringTableEntry6, stringTableEntry7, stringTableEntry8, stringTableEntry9});
  return list;
}

const std::vector<QuelbinFile>& secondDeletionList() {
  using namespace table;
  static const auto list = listFromTable({stringTableEntry10, stringTableEntry11, stringTableEntry12,
                                          stringTableEntry13, stringTableEntry14, stringTableEntry15});
  return list;
}

const std::vector<QuelbinFile>& agentPlistList() {
  using namespace table;
  // Entries 16 to 33, 18 paths of job files. They are compared with the jobs the service API lists
  // and are not deleted as files themselves.
  static const auto list = listFromTable(
      {stringTableEntry16, stringTableEntry17, stringTableEntry18, stringTableEntry19, stringTableEntry20,
       stringTableEntry21, stringTableEntry22, stringTableEntry23, stringTableEntry24, stringTableEntry25,
       stringTableEntry26, stringTableEntry27, stringTableEntry28, stringTableEntry29, stringTableEntry30,
       stringTableEntry31, stringTableEntry32, stringTableEntry33});
  return list;
}

// The comparison is plain string equality, so the caller passes paths with "~" already expanded;
// an unexpanded one would not equal a job file's full path.
std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>> matchingAgents(
    const std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>>& jobs,
    const std::vector<std::string>& plistPaths) {
  std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>> matching;
  for (const auto& job : jobs) {
    const auto plist = job->plistPath();
    if (!plist) continue;
    const auto path = plist->getPath();
    for (const auto& listed : plistPaths) {
      if (path == listed) {
        matching.push_back(job);
        // Stops at the first hit, so a path listed twice does not add the job twice and have it
        // removed twice.
        break;
      }
    }
  }
  return matching;
}

QuelbinAPlugin::QuelbinAPlugin() : FramePlugin(makeStringConstant(table::stringTableEntry0), 1) {}

// Delegates first to get the plugin's usual name, then sets the hub and lists. The hub is kept as
// a pointer, so it must outlive the plugin.
QuelbinAPlugin::QuelbinAPlugin(VDAPIHelpersProtocol& hub, QuelbinLists lists)
    : QuelbinAPlugin() {
  hub_ = &hub;
  lists_ = std::move(lists);
}

VDAPIHelpersProtocol& QuelbinAPlugin::hub() const { return hub_ != nullptr ? *hub_ : VDAPI(); }

void QuelbinAPlugin::removeFirstFileList() {
  // The choice depends on whether lists were given, not on whether they hold anything: a given
  // empty list stays empty and does not fall back to the table.
  removeFileList(lists_ ? lists_->first : firstDeletionList(), FilePass::First);
}

void QuelbinAPlugin::removeSecondFileList() {
  removeFileList(lists_ ? lists_->second : secondDeletionList(), FilePass::Second);
}

// The pass only selects the wording of the error log line; deletion and statuses are the same for
// both lists.
void QuelbinAPlugin::removeFileList(const std::vector<QuelbinFile>& list, FilePass pass) {
  const auto files = hub().file();
  // Every entry is made before any is deleted.
  std::vector<std::shared_ptr<VDPluginPathProtocol>> entries;
  // This loop stands outside the try below, so an exception here leaves the method with nothing
  // deleted.
  for (const auto& file : list) entries.push_back(files->getEntry(expandingTildeInPath(file.path)));
  auto log = logger();
  for (const auto& entry : entries) {
    // An absent file gets neither a log line nor a status, so it does not count for or against the
    // result.
    if (!entry->exists()) continue;
    const auto path = entry->getPath();
    log.info("Trying to delete " + path, false);
    try {
      // A link is deleted as the link, never what it points to.
      entry->deleteItem();
    } catch (const std::exception& error) {
      // The first pass writes the error into the log line, the second leaves it out; the status
      // carries it in both.
      log.error(pass == FilePass::First ? "Failed to delete " + path + ": " + error.what() : "Failed to delete " + path,
                false);
      statusReports_.report({Code::FailedToRemediate, "Failed to delete " + path + " with error: " + error.what()});
      continue;
    }
    statusReports_.report({Code::ThreatRemediated, "Deleted " + path});
  }
}

void QuelbinAPlugin::removeLaunchAgents() {
  ValdrinPluginServioAPIProtocol::Jobs jobs;
  try {
    jobs = hub().servio()->getLaunchAgents();
  } catch (const std::exception&) {
    logger().error("Failed to read agents", true);
    statusReports_.report({Code::FailedToRemediate, "Failed to read agents"});
    // Only this pass ends here; run() still goes on to the second list.
    return;
  }
  const auto plistPaths = expandedPaths(lists_ ? lists_->agents : agentPlistList());
  for (const auto& job : matchingAgents(jobs, plistPaths)) removeAgent(*job);
}

// Unload, executable, job file: each step is tried whatever the one before did.
void QuelbinAPlugin::removeAgent(ValdrinServioDaemonAgentProtocol& job) {
  // Taken once before the steps, so the messages name the job by the same text even after its
  // files are gone.
  const auto jobText = jobDefaultDescription(job);
  auto log = logger();
  log.info("Trying to purge " + jobText, true);

  try {
    job.unload();
    statusReports_.report({Code::ThreatRemediated, "Unloaded " + jobText});
  } catch (const std::exception& error) {
    const auto* servioError = dynamic_cast<const VDServioError*>(&error);
    // A job that is not loaded has nothing to unload, so this is logged without a status and does
    // not turn the result into a failure. Other errors are reported as FailedToRemediate. Both
    // ways lead on to the executable.
    if (servioError != nullptr && servioError->errorCase() == VDServioError::JobNotLoaded) {
      log.info("Unable to unload " + jobText, false);
    } else {
      log.info("Failed to unload " + jobText, true);
      statusReports_.report({Code::FailedToRemediate, "Failed to unload " + jobText + " with error: " + error.what()});
    }
  }

  std::shared_ptr<VDPluginPathProtocol> executable;
  try {
    executable = job.executable();
  } catch (const std::exception&) {
    // A job whose executable cannot be determined skips the executable step without a message and
    // still loses its job file.
    executable = nullptr;
  }
  if (executable) {
    const auto executableText = executable->description();
    // An executable that is already gone is logged as an error but not reported, so it does not
    // spoil the result of an otherwise complete removal.
    if (!executable->exists()) {
      log.error("Unable to remove executable " + executableText, true);
    } else {
      try {
        job.removeExecutable();
        statusReports_.report({Code::ThreatRemediated, "Removed executable " + executableText});
      } catch (const std::exception& error) {
        log.error("Failed to remove executable " + executableText, true);
        statusReports_.report(
            {Code::FailedToRemediate, "Failed to remove " + executableText + " with error: " + error.what()});
      }
    }
  }

  try {
    job.removePlist();
    statusReports_.report({Code::ThreatRemediated, "Removed " + jobText});
  } catch (const std::exception& error) {
    log.error("Failed to purge " + jobText, true);
    statusReports_.report({Code::FailedToRemediate, "Failed to remove " + jobText + " with error: " + error.what()});
  }
}

ValdrinPluginCompletionStatus QuelbinAPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  logger().info("Starting " + name() + " remediation", true);
  // The agents come before the second list, so an executable named in both is removed with its
  // agent, and the second list then finds it absent and passes over it. The passes use hub(), not
  // the api argument.
  removeFirstFileList();
  removeLaunchAgents();
  removeSecondFileList();
  return statusReports_.finalStatus();
}

}  // namespace valdrin
