/*
 * Opens, signals and identifies processes by descriptor through system calls, leaving the reason
 * for a failed open or send in errno. processIdentity chains pidfdOpen and pidfdIdentity for
 * callers that hold just a pid.
 */
#include "platform/process/pidfd.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vorne {
namespace {

constexpr decltype(statfs::f_type) kPidfsMagic = 0x50494446;

}  // namespace

UniqueFd pidfdOpen(pid_t pid) {
  if (pid <= 0) {
    errno = ESRCH;
    return UniqueFd();
  }
  // pidfds are close-on-exec from the start: no child inherits one.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<std::uint64_t> pidfdIdentity(int pidfd) {
  struct statfs fileSystem {};
  struct stat status {};
  // The file system is checked before the inode is used, because an inode number outside pidfs
  // does not tell processes apart.
  if (pidfd < 0 || ::fstatfs(pidfd, &fileSystem) != 0 || fileSystem.f_type != kPidfsMagic ||
      ::fstat(pidfd, &status) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_ino);
}

std::optional<std::uint64_t> processIdentity(pid_t pid) {
  const int savedErrno = errno;
  const UniqueFd pidfd = pidfdOpen(pid);
  auto identity = pidfdIdentity(pidfd.get());
  // Having no identity is a normal answer here, so the caller's errno is put back.
  errno = savedErrno;
  return identity;
}

}  // namespace vorne
