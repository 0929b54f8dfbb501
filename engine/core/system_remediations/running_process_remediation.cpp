#include "engine/core/system_remediations/running_process_remediation.h"

#include <unistd.h>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "engine/utilities/termination/process_kill.h"
#include "platform/values/file_url.h"

namespace valdrin::engine {
namespace {

constexpr const char* kProcessKillEvent = "process_kill";
constexpr const char* kKilledStatus = "killed";
constexpr const char* kFailedStatus = "failed";

}  // namespace

RunningProcessRemediation::RunningProcessRemediation(pid_t targetPID, std::string family)
    : Remediation(std::move(family)), targetPID_(targetPID) {
  setNeedsRemediation(true);
}

void RunningProcessRemediation::remediate() {
  auto& collector = ZNKProcessInfoCollector::shared();
  collector.collectProcesses();
  const auto process = collector.process(targetPID_);
  if (!process) {
    setNeedsRemediation(false);
    return;
  }
  const auto url = vorne::FileURL::fromPath(process->executablePath);
  std::shared_ptr<ZNKEventReport> report;
  if (url) {
    report = ZNKEventReport::makeReport(*url, kProcessKillEvent, std::string(eventStatusAttempted), malwareFamily());
  }
  const std::string subject = "Kill process " + (url ? sanitizedPath(*url) : process->executablePath);

  const ZNKProcessKillResult result =
      isProtectedFromKill(targetPID_) ? ZNKProcessKillResult::NoPermission : killProcess(targetPID_);
  const bool killed = result == ZNKProcessKillResult::Success;
  if (report) report->setEventStatus(killed ? kKilledStatus : kFailedStatus);
  recordAction(subject, killed ? actionText : actionFailedText);
  if (result != ZNKProcessKillResult::UnknownError) setNeedsRemediation(false);
  ZNKReportingManager::shared().submitReport(report);
}

}  // namespace valdrin::engine
