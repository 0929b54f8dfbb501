#pragma once
// Ends one running process a family found, with a "process_kill" report.

#include <sys/types.h>

#include <string>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

class RunningProcessRemediation : public Remediation {
 public:
  // Needs remediation from creation: the family that makes one wants that
  // process ended. There is no family-only constructor.
  RunningProcessRemediation(pid_t targetPID, std::string family);

  pid_t targetPID() const { return targetPID_; }

  // A new process picture; a pid no longer in it clears the flag and records
  // nothing. Otherwise the process is killed through killProcess (pinned
  // before its record is read, so a process that took over the pid is not
  // hit), never pid 1 or lower, the engine or its parent. The outcome is
  // recorded under "Kill process <executable>", "Action" or "Action failed",
  // and reported as "process_kill", "killed" or "failed". The flag stays set
  // only when the kill call itself failed (UnknownError).
  void remediate() override;

 private:
  const pid_t targetPID_;
};

}  // namespace valdrin::engine
