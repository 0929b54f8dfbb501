// The process stage: running processes, killed through the process API
// (its kill reaches only the process that was listed, never a later one
// that reused the pid).

#include <algorithm>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "dsl/executor/system_items.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/system/process/process.h"
#include "framework/system/process/process_api.h"

namespace valdrin::dsl {
namespace {

using Processes = std::vector<std::shared_ptr<VDProcessProtocol>>;

void addOnce(Processes& list, const std::shared_ptr<VDProcessProtocol>& process) {
  const auto pid = process->getPid();
  if (std::none_of(list.begin(), list.end(), [pid](const auto& held) { return held->getPid() == pid; })) {
    list.push_back(process);
  }
}

}  // namespace

RemediationList Remediator::remediateProcesses(const std::vector<ProcessRemediation>& records) {
  RemediationList followUps;
  Processes processes;
  try {
    const auto api = hub().process();
    if (!api) throw std::runtime_error("no process API");
    processes = api->getAllProcesses(false);
  } catch (...) {
    statusReports().report(stages::failure("Failed to list processes"));
    return followUps;
  }

  Processes reported;
  Processes toKill;
  Processes executablesToDelete;
  for (const auto& process : processes) {
    // The system's own processes are never matched, whatever a record says.
    if (!process || isSystemProcess(*process)) continue;
    for (const auto& record : records) {
      if (!record.includePlatform && process->isPlatformBinary()) continue;
      if (!allHold(record.conditions, process)) continue;
      stages::append(followUps, record.followUpRemediations);
      addOnce(record.reportOnly ? reported : toKill, process);
      if (record.deleteExecutable) addOnce(executablesToDelete, process);
    }
  }

  // Deleted by the next pass's file stage, once the process is killed.
  for (const auto& process : executablesToDelete) {
    std::shared_ptr<VDPluginPathProtocol> executable;
    try {
      executable = process->getExecutable();
    } catch (const std::exception&) {
      continue;
    }
    if (executable) followUps.emplace_back(FileRemediation{.filepath = executable});
  }

  for (const auto& process : reported) {
    if (const auto events = hub().event()) {
      if (const auto event = events->getProcessEvent(process)) event->send();
    }
    statusReports().report(ValdrinPluginCompletionStatus(stages::Code::ThreatDetected));
  }

  for (const auto& process : toKill) {
    statusReports().remediate("Process: " + process->description(), [process] { process->kill(); });
  }
  return followUps;
}

}  // namespace valdrin::dsl
