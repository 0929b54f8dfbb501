/*
 * Maps each call onto its Linux counterpart and returns that call's result as it is. Path and
 * descriptor functions alike pass the name through linuxAttributeName() first, so a value set
 * through one is found through the other. The path functions then use the kNoFollow bit to choose
 * between the call that follows a symbolic link and the "l" call that does not.
 */
#include "platform/xattr/xattr.h"

#include <sys/xattr.h>

#include <array>

namespace vorne::xattr {

std::string linuxAttributeName(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNamespaces{"user.", "trusted.", "security.", "system."};
  // A name that is already translated comes back unchanged, so translating twice does no harm:
  // "user.x" does not become "user.user.x".
  for (const auto prefix : kNamespaces) {
    if (name.starts_with(prefix)) return std::string(name);
  }
  return "user." + std::string(name);
}

ssize_t getxattr(const std::string& path, std::string_view name, void* value, std::size_t size,
                 std::uint32_t position, int options) {
  if (position != 0) {
    errno = EINVAL;
    return -1;
  }
  const auto linuxName = linuxAttributeName(name);
  // Linux takes size 0 as the question for the length, so a null buffer must not arrive with
  // another size.
  if (value == nullptr) size = 0;
  return (options & kNoFollow) ? ::lgetxattr(path.c_str(), linuxName.c_str(), value, size)
                               : ::getxattr(path.c_str(), linuxName.c_str(), value, size);
}

ssize_t fgetxattr(int fd, std::string_view name, void* value, std::size_t size) {
  const auto linuxName = linuxAttributeName(name);
  if (value == nullptr) size = 0;
  return ::fgetxattr(fd, linuxName.c_str(), value, size);
}

int setxattr(const std::string& path, std::string_view name, const void* value, std::size_t size,
             std::uint32_t position, int options) {
  // Refused before the system call, so a write at an offset leaves the stored value as it was.
  if (position != 0) {
    errno = EINVAL;
    return -1;
  }
  const auto linuxName = linuxAttributeName(name);
  // The last argument 0 lets the call create the attribute or replace an existing one.
  return (options & kNoFollow) ? ::lsetxattr(path.c_str(), linuxName.c_str(), value, size, 0)
                               : ::setxattr(path.c_str(), linuxName.c_str(), value, size, 0);
}

int fsetxattr(int fd, std::string_view name, const void* value, std::size_t size) {
  const auto linuxName = linuxAttributeName(name);
  return ::fsetxattr(fd, linuxName.c_str(), value, size, 0);
}

int removexattr(const std::string& path, std::string_view name, int options) {
  const auto linuxName = linuxAttributeName(name);
  return (options & kNoFollow) ? ::lremovexattr(path.c_str(), linuxName.c_str())
                               : ::removexattr(path.c_str(), linuxName.c_str());
}

}  // namespace vorne::xattr
