/*
 * Maps the two Vorne flags to Linux inode flags and back, working on an open descriptor.
 * openForFlags supplies such a descriptor, which the caller must close.
 */
#include "platform/fileflags/file_flags.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorne::fileflags {

int getFlags(int fd, std::uint32_t* flags) {
  int linuxFlags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &linuxFlags) != 0) {
    // File systems without inode flags have none set.
    if (errno == ENOTTY || errno == EOPNOTSUPP) {
      *flags = 0;
      return 0;
    }
    return -1;
  }
  std::uint32_t vorneFlags = 0;
  if (linuxFlags & FS_APPEND_FL) vorneFlags |= UF_IMMUTABLE;
  if (linuxFlags & FS_IMMUTABLE_FL) vorneFlags |= SF_IMMUTABLE;
  *flags = vorneFlags;
  return 0;
}

int setFlags(int fd, std::uint32_t flags) {
  int linuxFlags = 0;
  // Unlike getFlags, a file system without inode flags is a failure here, even when no flag is
  // asked for.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &linuxFlags) != 0) return -1;
  // Starting from the present flags keeps the unrelated ones. An item with FS_IMMUTABLE_FL that is
  // given UF_IMMUTABLE ends up with FS_APPEND_FL in its place.
  int wanted = linuxFlags & ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
  if (flags & UF_IMMUTABLE) wanted |= FS_APPEND_FL;
  if (flags & SF_IMMUTABLE) wanted |= FS_IMMUTABLE_FL;
  if (wanted == linuxFlags) return 0;
  return ::ioctl(fd, FS_IOC_SETFLAGS, &wanted);
}

int openForFlags(int dirfd, const char* name) {
  struct stat before {};
  if (::fstatat(dirfd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISLNK(before.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat opened {};
  // What was opened must be what was looked at: a FIFO or device swapped in
  // between is refused before anyone uses the descriptor.
  if (::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode))) {
    ::close(fd);
    // Set after close, which could otherwise replace it.
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace vorne::fileflags
