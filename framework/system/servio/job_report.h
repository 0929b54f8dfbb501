#pragma once
// The analytics event a job operation reports through. The event factory
// lives in the runtime above the job API; it installs the function that makes
// a job event for a job, and the operation sets its action and outcome.

#include <functional>
#include <memory>

#include "common/completion_status.h"

namespace valdrin {

class ValdrinServioDaemonAgentProtocol;

enum class VDServioJobAction { Unload, RemovePlist, RemoveExecutable, Report };

class VDServioJobReport {
 public:
  virtual ~VDServioJobReport() = default;
  virtual void setAction(VDServioJobAction action) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
  virtual void send() = 0;
};

// Makes the event for the job (its fields are read now, before anything of
// the job is removed), its action Report.
using VDServioJobReporter = std::function<std::shared_ptr<VDServioJobReport>(ValdrinServioDaemonAgentProtocol& job)>;

// Replaces the process-wide reporter (an empty function removes it: job
// operations then send no event, and the first such operation of the process
// logs a fault).
void installServioJobReporter(VDServioJobReporter reporter);
VDServioJobReporter servioJobReporter();

}  // namespace valdrin
