#pragma once
// The analytics event a kill reports through. The event factory lives in the
// runtime above the process API; it installs the function that makes a
// process event with the Terminate action, and kill() fills in the outcome.

#include <functional>
#include <memory>

#include "common/completion_status.h"

namespace valdrin {

class VDProcessProtocol;

class VDProcessKillReport {
 public:
  virtual ~VDProcessKillReport() = default;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
  virtual void send() = 0;
};

// Makes the event for the process about to be killed (its fields are read
// now, while the process still runs), its action already Terminate.
using VDProcessKillReporter = std::function<std::shared_ptr<VDProcessKillReport>(VDProcessProtocol& process)>;

// Replaces the process-wide reporter (an empty function removes it: kills
// then send no event, and the first such kill of the process logs a fault).
void installProcessKillReporter(VDProcessKillReporter reporter);
VDProcessKillReporter processKillReporter();

}  // namespace valdrin
