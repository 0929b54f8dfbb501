#pragma once
// Process descriptors (pidfds): a pidfd names one process for good, so a
// signal sent through it can never reach a later process that reused the pid.
// Every kill of a process this program did not start goes through one.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/posix/unique_fd.h"

namespace vorne {

// A close-on-exec pidfd for the process that has the pid now; invalid, with
// errno set, when there is none (ESRCH) or no descriptor can be had (EMFILE).
UniqueFd pidfdOpen(pid_t pid);

// Sends the signal to the pidfd's process: 0, or -1 and errno (ESRCH once the
// process has ended).
int pidfdSendSignal(int pidfd, int signal);

// What names the pidfd's process for the whole life of the machine: its inode
// in the pidfd file system, which the kernel never hands to another process.
// None on kernels before 6.9, whose pidfds share one anonymous inode.
std::optional<std::uint64_t> pidfdIdentity(int pidfd);

// The identity of the process that has the pid now (a pidfd opened and closed
// again); none when it has gone or the kernel keeps none.
std::optional<std::uint64_t> processIdentity(pid_t pid);

}  // namespace vorne
