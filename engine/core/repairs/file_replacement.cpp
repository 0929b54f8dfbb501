#include "engine/core/repairs/file_replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"

namespace valdrin::engine {
namespace {

// Tries this many unpredictable names before giving up, so names planted
// ahead cannot block the write for long.
constexpr int kTemporaryNameAttempts = 16;

std::string temporaryName(const std::string& name) {
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string suffix;
  for (unsigned char byte : random) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    suffix += digits;
  }
  return "." + name + "." + suffix + ".new";
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

int replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  files::OpenedParent parent;
  try {
    parent = files::openParent(path);
  } catch (const VDPlatformFileError& failure) {
    return failure.errorNumber();
  }
  const int folder = parent.folder.get();
  if (parent.name.empty() || parent.name == "." || parent.name == "..") return EINVAL;
  struct stat existing {};
  if (::fstatat(folder, parent.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return EISDIR;
  }

  std::string temporary;
  vorne::UniqueFd file;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !file; ++attempt) {
    temporary = temporaryName(parent.name);
    if (temporary.empty()) return EAGAIN;
    file = vorne::UniqueFd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    mode & 07777));
    if (!file && errno != EEXIST) return errno;
  }
  if (!file) return EEXIST;

  // The mode given, not one narrowed by the umask.
  int failure = ::fchmod(file.get(), mode & 07777) == 0 ? writeAll(file.get(), bytes) : errno;
  if (failure == 0 && ::fsync(file.get()) != 0) failure = errno;
  file.reset();
  if (failure == 0 && ::renameat(folder, temporary.c_str(), folder, parent.name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  // The rename is only durable once the folder is synced; the new file is in
  // place either way, so a failing sync is not reported.
  ::fsync(folder);
  return 0;
}

}  // namespace valdrin::engine
