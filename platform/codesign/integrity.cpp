/*
 * Answers two questions from file system state: whether a path names a guarded file that carries
 * the mark of a trust class, and whether a settings file grants a set of flag bits. The trust
 * query checks its arguments, opens the top folder, steps down one component at a time through
 * descriptors while judging owner and mode, and asks for the mark on the opened file last. A
 * refusal comes back as 1, bad arguments and failing system calls as -1 with errno. The allowance
 * check draws no such line and turns every failure into EPERM.
 */
#include "platform/codesign/integrity.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vorne {

namespace {

constexpr int kTrusted = 0;
constexpr int kNotTrusted = 1;
constexpr int kFailed = -1;

// The name becomes the tail of an attribute name, hence the narrow character set. With the 25
// characters of the prefix, 128 more give at most 153, below the 255 that Linux allows for an
// attribute name.
bool validClass(const char* trustClass) {
  const std::string name = trustClass;
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

// Owned by root and not writable by group or others.
bool rootGuarded(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Plain names only: "." and ".." would let a path leave the folder it names.
bool splitPath(const std::filesystem::path& path, std::vector<std::string>& parts) {
  for (const auto& part : path.relative_path()) {
    const std::string name = part.string();
    // A trailing slash yields an empty last element; skipping it makes "/a/b/" and "/a/b" give the
    // same parts.
    if (name.empty()) continue;
    if (name == "." || name == "..") return false;
    parts.push_back(name);
  }
  return true;
}

int fail(int error) {
  errno = error;
  return kFailed;
}

}  // namespace

int integrityTrustQueryBelow(const std::filesystem::path& top, const char* path, const char* trustClass) {
  if (path == nullptr || trustClass == nullptr || !validClass(trustClass) || !top.is_absolute()) return fail(EINVAL);
  const std::filesystem::path file(path);
  std::vector<std::string> topParts, parts;
  if (!file.is_absolute() || !splitPath(top, topParts) || !splitPath(file, parts)) return fail(EINVAL);
  // The file needs at least one component more than `top`, so `top` itself is refused. Testing the
  // sizes first also keeps std::equal from reading past the end of `parts`.
  if (parts.size() <= topParts.size() || !std::equal(topParts.begin(), topParts.end(), parts.begin())) {
    return fail(EINVAL);
  }

  // Walk down with descriptors so that no component can be swapped for a
  // symlink between its check and its use.
  int dir = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ELOOP || errno == ENOTDIR ? kNotTrusted : kFailed;
  // Captures `dir` by reference, so it closes whichever folder the walk has reached. The caller
  // passes errno in as an argument because close may overwrite it.
  auto result = [&dir](int value, int error = 0) {
    ::close(dir);
    if (value == kFailed) errno = error;
    return value;
  };
  struct stat st {};
  if (::fstat(dir, &st) != 0) return result(kFailed, errno);
  if (!rootGuarded(st)) return result(kNotTrusted);

  // Covers the folders between `top` and the file. With 2 parts in `top` and 4 in the path, only
  // parts[2] is walked here and parts[3] is left for the file checks.
  for (std::size_t i = topParts.size(); i + 1 < parts.size(); ++i) {
    if (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return result(kFailed, errno);
    if (!S_ISDIR(st.st_mode)) return result(kNotTrusted);
    const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return result(errno == ELOOP || errno == ENOTDIR ? kNotTrusted : kFailed, errno);
    ::close(dir);
    dir = next;
    // Read again from the opened descriptor, since the entry may have been replaced after fstatat;
    // the owner and mode judged are those of the folder the walk goes on from.
    if (::fstat(dir, &st) != 0) return result(kFailed, errno);
    if (!rootGuarded(st)) return result(kNotTrusted);
  }

  const char* name = parts.back().c_str();
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return result(kFailed, errno);
  if (!S_ISREG(st.st_mode)) return result(kNotTrusted);  // symlinks included
  // O_NONBLOCK keeps the open from hanging if a FIFO took the file's place after the check above;
  // the type is then checked again on the descriptor.
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return result(errno == ELOOP ? kNotTrusted : kFailed, errno);
  int answer = kNotTrusted;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    answer = kFailed;
    error = errno;
  } else if (S_ISREG(st.st_mode) && rootGuarded(st)) {
    const std::string attribute = integrityAttributeName(trustClass);
    // A zero-sized buffer asks only for the value's length, so even an empty value counts as a
    // mark. ENODATA and ENOTSUP mean there is no mark and leave the answer at not trusted.
    if (::fgetxattr(fd, attribute.c_str(), nullptr, 0) >= 0) {
      answer = kTrusted;
    } else if (errno != ENODATA && errno != ENOTSUP) {
      answer = kFailed;
      error = errno;
    }
  }
  ::close(fd);
  return result(answer, error);
}

int integrityTrustQuery(const char* path, const char* trustClass) {
  return integrityTrustQueryBelow("/", path, trustClass);
}

int integrityCheckAllowance(std::uint32_t flags, const std::filesystem::path& configuration) {
  const int fd = ::open(configuration.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return EPERM;
  struct stat st {};
  char text[64] = {};
  ssize_t length = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && rootGuarded(st)) length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return EPERM;
  text[length] = '\0';
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts both "0x10" and "16". Overflow shows only in errno, which is why it is cleared
  // first.
  const unsigned long long granted = std::strtoull(text, &end, 0);
  while (end && (*end == '\n' || *end == ' ' || *end == '\t' || *end == '\r')) ++end;
  if (errno != 0 || end == text || (end && *end != '\0')) return EPERM;
  // Granted 0x31 covers a request for 0x10 because 0x31 & 0x10 is 0x10; granted 0x1 leaves 0 and
  // is refused.
  return (granted & flags) == flags ? 0 : EPERM;
}

int integrityCheckAllowance(std::uint32_t flags) {
  return integrityCheckAllowance(flags, kMachineIntegrityConfiguration);
}

}  // namespace vorne
