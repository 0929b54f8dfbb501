#pragma once
// A process's "task": the Linux form of the right to read another process's
// memory. It is a pidfd, which names one process for good (never a later one
// that reuses the pid), taken only after the kernel has agreed that the caller
// may read that process's memory.

#include <sys/types.h>

#include "platform/posix/unique_fd.h"

namespace vorne::memory {

// 0 and the pidfd in `task`, or the errno that refused it (ESRCH: no such
// process; EACCES/EPERM: its memory may not be read by the caller).
int openTask(pid_t pid, UniqueFd& task);

// Whether the process the pidfd names has not yet exited. What was read by
// pid before a true answer was read from that very process.
bool taskIsAlive(int task);

}  // namespace vorne::memory
