#include "engine/core/remediation/remediation.h"

#include <algorithm>

#include "engine/core/logging/file_action_log.h"
#include "engine/core/remediation/action_texts.h"
#include "engine/core/remediation/agent_domain.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/removal/file_removal.h"

namespace valdrin::engine {
namespace {

constexpr std::string_view kEventTypeFileRemoval = "file_removal";
constexpr std::string_view kEventStatusSucceeded = "succeeded";
constexpr std::string_view kEventStatusFileNotFound = "file_not_found";
constexpr std::string_view kEventStatusFailed = "failed";

// Deletes one listed path and reports it. "~" is the run's user's home for
// the report as well as for the deletion, so a "~/..." path is reported on
// the file that is deleted, not on one relative to the working folder.
std::string_view removeReported(const std::string& path, const std::string& family) noexcept {
  try {
    const std::string expanded = tildeExpanded(path);
    // "~" of a user without a home stays "~": nothing relative to the
    // working folder is ever reported or deleted.
    if (expanded.empty() || expanded.front() != '/') return actionDeleteFailedText;
    auto report = ZNKEventReport::makeReport(expanded, std::string(kEventTypeFileRemoval),
                                             std::string(eventStatusAttempted), family);
    std::string_view status = kEventStatusFailed;
    std::string_view action = actionDeleteFailedText;
    switch (FileSystemUtils::removeFile(expanded)) {
      case FileSystemUtils::FileRemovalResult::Succeeded:
        status = kEventStatusSucceeded;
        action = actionDeleteText;
        break;
      case FileSystemUtils::FileRemovalResult::FileDoesNotExist:
        status = kEventStatusFileNotFound;
        break;
      case FileSystemUtils::FileRemovalResult::Failed:
        break;
    }
    if (report) report->setEventStatus(std::string(status));
    ZNKReportingManager::shared().submitReport(report);
    return action;
  } catch (...) {
    logError(family, "Unable to remove " + FileSystemUtils::fileName(path));
    return actionDeleteFailedText;
  }
}

}  // namespace

Remediation::Remediation(std::string family) : malwareFamily_(std::move(family)) {}

void Remediation::recordAction(const std::string& path, std::string_view action) {
  actionRecord_.emplace_back(path, std::string(action));
  logFileAction(path, action);
}

FileRemoval::FileRemoval(std::string family) : Remediation(std::move(family)) {}

void FileRemoval::addPath(const std::string& path) {
  if (path.empty()) return;
  if (std::find(filePathList_.begin(), filePathList_.end(), path) != filePathList_.end()) return;
  filePathList_.push_back(path);
  setNeedsRemediation(true);
}

void FileRemoval::remediate() {
  for (const auto& path : filePathList_) recordAction(path, removeReported(path, malwareFamily()));
  setNeedsRemediation(false);
}

AgentRemoval::AgentRemoval(std::string family) : FileRemoval(std::move(family)) {}

void AgentRemoval::remediate() {
  for (const auto& path : filePathList()) {
    const bool unloaded = unloadAgent(path);
    recordAction(path, unloaded ? actionUnloadText : actionUnloadFailedText);
  }
  // A job that would not unload is deleted all the same: it will not load again.
  FileRemoval::remediate();
}

FileLog::FileLog(std::string family) : FileRemoval(std::move(family)) {}

void FileLog::remediate() {
  for (const auto& path : filePathList()) recordAction(replacingTildeWithHome(path), actionLogText);
}

FileQuarantine::FileQuarantine(std::string family) : Remediation(std::move(family)) {}

}  // namespace valdrin::engine
