/*
 * Does the store's file work relative to one open folder descriptor, so a folder swapped under the
 * same path later cannot redirect it. Opening the folder comes first; a missing one leaves the
 * descriptor invalid, which reads treat as an absent file and writes and locks refuse. Each
 * operation records its outcome through fail or succeed, and failures carry the path and the
 * system's reason.
 */
#include "platform/netprefs/store_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/netprefs/status.h"

namespace vorne::netprefs {
namespace {

void (*beforeRenameHook)() = nullptr;

std::string reason(int errorNumber) {
  // O_NOFOLLOW reports a link as ELOOP, whose standard text speaks of too many levels of links and
  // would mislead.
  if (errorNumber == ELOOP) return "it is a symbolic link";
  return std::strerror(errorNumber);
}

bool failErrno(int errorNumber, const std::string& what, const std::string& path) {
  return detail::fail(detail::codeForErrno(errorNumber), "Cannot " + what + " " + path + ": " + reason(errorNumber));
}

// A write may take only part of the bytes: if 4 of 10 are taken, the next call starts at offset 4
// with 6 left. On failure errno is left for the caller.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

void setBeforeRenameHookForTesting(void (*hook)()) { beforeRenameHook = hook; }

bool StoreFolder::open(const std::string& path, bool create, StoreFolder& folder) {
  // Path and descriptor are set up front, so a failed open leaves an invalid folder that can still
  // name its path.
  folder.path_ = path;
  folder.fd_.reset();
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means another process made it in between; the second open then decides whether it is
    // usable.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failErrno(errno, "make the folder", path);
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    if (errno == ENOENT && !create) {
      detail::succeed();
      return true;
    }
    // On Linux a symbolic link opened with both O_DIRECTORY and O_NOFOLLOW gives ENOTDIR, so a
    // linked folder ends here too.
    if (errno == ENOTDIR) return detail::fail(kStatusFailed, path + " is not a folder");
    return failErrno(errno, "open the folder", path);
  }
  folder.fd_.reset(fd);
  detail::succeed();
  return true;
}

bool StoreFolder::read(const std::string& name, std::optional<std::string>& bytes) const {
  bytes.reset();
  if (!fd_.valid()) {
    detail::succeed();
    return true;
  }
  // Non-blocking, so that a FIFO planted under the name cannot hold us.
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      detail::succeed();
      return true;
    }
    return failErrno(errno, "read", pathOf(name));
  }
  struct stat status {};
  // Checks the opened descriptor, not the name, so the file examined is the file read.
  if (::fstat(file.get(), &status) != 0) return failErrno(errno, "read", pathOf(name));
  if (!S_ISREG(status.st_mode)) return detail::fail(kStatusFailed, pathOf(name) + " is not a regular file");
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failErrno(errno, "read", pathOf(name));
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  // Assigned only after the last byte, so a read that fails midway leaves none and not a partial
  // store.
  bytes = std::move(content);
  detail::succeed();
  return true;
}

bool StoreFolder::replace(const std::string& name, const std::string& bytes) const {
  if (!fd_.valid()) return detail::fail(kStatusFailed, "Cannot write " + pathOf(name) + ": the folder is missing");
  const std::string temporary = name + ".new";
  // A leftover would make the O_EXCL open below fail with EEXIST.
  if (::unlinkat(fd_.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
    return failErrno(errno, "remove the leftover", pathOf(temporary));
  }
  UniqueFd file(::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return failErrno(errno, "write", pathOf(temporary));
  // The mode is meant as given, whatever the umask.
  if (::fchmod(file.get(), 0644) != 0 || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
    // Saved first, since the cleanup may change errno.
    const int error = errno;
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    return failErrno(error, "write", pathOf(temporary));
  }
  file.reset();
  if (beforeRenameHook != nullptr) beforeRenameHook();
  // Both names are in the same folder, so the rename is atomic: a reader opens either the old file
  // or the new one.
  if (::renameat(fd_.get(), temporary.c_str(), fd_.get(), name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    return failErrno(error, "replace", pathOf(name));
  }
  // The rename itself must reach the disk before the change counts as made.
  if (::fsync(fd_.get()) != 0) return failErrno(errno, "sync the folder", path_);
  detail::succeed();
  return true;
}

bool StoreFolder::openForLocking(const std::string& name, UniqueFd& fd) const {
  if (!fd_.valid()) return detail::fail(kStatusFailed, "Cannot lock " + pathOf(name) + ": the folder is missing");
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return failErrno(errno, "open the lock", pathOf(name));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failErrno(errno, "open the lock", pathOf(name));
  if (!S_ISREG(status.st_mode)) return detail::fail(kStatusFailed, pathOf(name) + " is not a regular file");
  // This only hands over the descriptor; taking the lock on it is left to the caller.
  fd = std::move(file);
  detail::succeed();
  return true;
}

bool StoreFolder::checkWritable(const std::string& name) const {
  // A missing folder or file passes, as there is nothing yet to protect. AT_EACCESS asks for the
  // effective user, the one that later opens are judged by.
  if (fd_.valid() && ::faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ENOENT) {
    return failErrno(errno, "write", pathOf(name));
  }
  detail::succeed();
  return true;
}

}  // namespace vorne::netprefs
