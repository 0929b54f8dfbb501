#pragma once
// The task of a process whose memory may be read: a pidfd (Linux's lasting
// name for one process) that the kernel let us take for reading. The object
// owns the descriptor and closes it once, when the last holder (the region
// sequence and every region taken from it share one) lets go.

#include <sys/types.h>

#include "framework/runtime/logger/logger.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {

class MachPortReference {
 public:
  MachPortReference(pid_t pid, vorne::UniqueFd task);

  MachPortReference(const MachPortReference&) = delete;
  MachPortReference& operator=(const MachPortReference&) = delete;

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  // The pidfd; -1 when there is none.
  int inner() const { return task_.get(); }
  pid_t pid() const { return pid_; }

 private:
  VDLogger logger_{"MachPortReference"};
  pid_t pid_;
  vorne::UniqueFd task_;
};

}  // namespace valdrin
