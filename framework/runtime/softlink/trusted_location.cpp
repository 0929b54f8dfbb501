#include "framework/runtime/softlink/trusted_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace valdrin::softlink {
namespace {

bool fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

bool isTrustedLocation(const std::string& path, std::string* why) {
  if (path.empty() || path.front() != '/') return fail(why, "not an absolute path: " + path);
  // Walk from the file up to the root; each step is looked at without
  // following links, so a link anywhere on the way is refused.
  std::string current = path;
  bool isFile = true;
  while (true) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) return fail(why, current + ": " + std::strerror(errno));
    if (S_ISLNK(status.st_mode)) return fail(why, current + ": is a symbolic link");
    if (isFile ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode))
      return fail(why, current + (isFile ? ": not a regular file" : ": not a folder"));
    if (status.st_uid != 0) return fail(why, current + ": not owned by root");
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return fail(why, current + ": writable by group or others");
    if (current == "/") return true;
    std::size_t slash = current.find_last_of('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
    isFile = false;
  }
}

}  // namespace valdrin::softlink
