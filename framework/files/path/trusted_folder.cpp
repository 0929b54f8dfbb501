/*
 * Walks an absolute path from the root folder with a queue of names still to open and a descriptor
 * of the folder reached so far. A plain folder replaces that descriptor; a link that passes the
 * trust test is replaced in the queue by the names of its target, so these are checked like the
 * rest. The folder left when the queue is empty is the result, and any failure throws on the way.
 */
#include "framework/files/path/trusted_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <deque>
#include <string_view>

#include "framework/files/path/file_errors.h"

namespace valdrin::files {
namespace {

constexpr const char* kOperation = "Opening the parent folder";

// The names of a path in order; empty components and "." name nothing.
std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  // "/a//./b" gives "a" and "b". A ".." is kept and opened as a folder, so it leads to the parent
  // of the folder really reached.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto name = path.substr(start, end - start);
    if (!name.empty() && name != ".") components.emplace_back(name);
    start = end + 1;
  }
  return components;
}

UniqueFd openRoot() {
  UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) throw VDPlatformFileError(errno, kOperation);
  return root;
}

std::string readLink(int folder, const std::string& name) {
  char target[PATH_MAX];
  const auto length = ::readlinkat(folder, name.c_str(), target, sizeof target);
  if (length < 0) throw VDPlatformFileError(errno, kOperation);
  // readlinkat() cuts a long target without an error and adds no zero, so a full buffer is taken
  // as cut.
  if (static_cast<std::size_t>(length) >= sizeof target) throw VDPlatformFileError(ENAMETOOLONG, kOperation);
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

// The two write bits make 022: a folder of mode 0755 passes, while 1777 is refused despite its
// sticky bit.
bool isTrustedLink(const struct stat& link, const struct stat& folder) {
  return S_ISLNK(link.st_mode) && link.st_uid == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == 0 &&
         (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd openFolderThroughTrustedLinks(const std::string& path) {
  if (path.empty() || path.front() != '/') throw VDPlatformFileError(EINVAL, kOperation);
  auto pending = componentsOf(path);
  auto current = openRoot();
  int linksFollowed = 0;
  while (!pending.empty()) {
    const auto name = std::move(pending.front());
    pending.pop_front();
    struct stat item {};
    if (::fstatat(current.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
      throw VDPlatformFileError(errno, kOperation);
    }
    if (S_ISLNK(item.st_mode)) {
      struct stat folder {};
      if (::fstat(current.get(), &folder) != 0) throw VDPlatformFileError(errno, kOperation);
      // Only trusted links are counted; the 40th is still followed and the 41st fails.
      if (!isTrustedLink(item, folder) || ++linksFollowed > kMaximumTrustedLinks) {
        throw VDPlatformFileError(ELOOP, kOperation);
      }
      const auto target = readLink(current.get(), name);
      if (target.empty()) throw VDPlatformFileError(ENOENT, kOperation);
      auto targetComponents = componentsOf(target);
      // With "var" linked to "private/var", "/var/db" leaves "private", "var", "db" to open. A
      // relative target goes on from the folder holding the link, which is still the current one.
      pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
      if (target.front() == '/') current = openRoot();
      continue;
    }
    // A link swapped in after the look above fails here (ELOOP or ENOTDIR).
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) throw VDPlatformFileError(errno, kOperation);
    current = std::move(next);
  }
  return current;
}

}  // namespace valdrin::files
