#include "platform/memory/task.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorne::memory {

int openTask(pid_t pid, UniqueFd& task) {
  if (pid <= 0) return ESRCH;
  // Always close-on-exec.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return errno;
  // Opening the memory file asks the kernel the same question as a read
  // (ptrace attach access); nothing is read through it.
  const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
  UniqueFd probe(::open(memory.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!probe) return errno;
  // The pid could have been reused between the two opens; while the pidfd's
  // process still lives it was not.
  if (!taskIsAlive(pidfd.get())) return ESRCH;
  task = std::move(pidfd);
  return 0;
}

bool taskIsAlive(int task) {
  return ::syscall(SYS_pidfd_send_signal, task, 0, nullptr, 0) == 0;
}

}  // namespace vorne::memory
