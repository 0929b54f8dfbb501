/*
 * Removes an item, and a folder's contents before the folder, through open parent descriptors and
 * single names rather than whole paths. openParent() and statItem() give the parent and identity
 * that removeItem() and clearImmutableFlags() need, and both compare the identity again before
 * they act. removeEntry() and removeContents() call each other down the tree, carrying the path
 * for error reports only. A reported failure goes to the handler, which decides whether the walk
 * continues.
 */
#include "framework/files/path/removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

#include <vector>

#include "framework/files/path/trusted_folder.h"
#include "platform/fileflags/file_flags.h"

namespace valdrin::files {
namespace {

// Thrown inside the walk when the handler says stop.
struct Stopped {
  // The error at which the handler said stop; removeItem() throws it on to its caller.
  VDPlatformFileError error;
};

std::string childPath(const std::string& folder, const std::string& name) {
  // The root already ends in a slash, so "/" and "a" give "/a" and not "//a".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Returns only when the handler wants to go on, so the calling code must then leave the failed
// item itself.
void report(const RemovalErrorHandler& onError, int errorNumber, const std::string& operation, const std::string& path) {
  VDPlatformFileError error(errorNumber, operation);
  if (!onError(error, path)) throw Stopped{error};
}

// Reads all names before anything is removed, because changing a folder during readdir() may
// affect what it returns. On failure the list is empty; a folder that still has contents then
// fails at unlinkat().
std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  // closedir() also closes the descriptor given to fdopendir(). The copy is used up that way, and
  // the caller's descriptor stays open for the removals.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

void removeEntry(int folder, const std::string& name, const struct stat& identity, const std::string& path,
                 const RemovalErrorHandler& onError);

void removeContents(int folder, const std::string& path, const RemovalErrorHandler& onError) {
  for (const auto& name : namesIn(folder)) {
    struct stat identity {};
    if (::fstatat(folder, name.c_str(), &identity, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone already
      report(onError, errno, "fstatat", childPath(path, name));
      continue;
    }
    removeEntry(folder, name, identity, childPath(path, name), onError);
  }
}

void removeEntry(int folder, const std::string& name, const struct stat& identity, const std::string& path,
                 const RemovalErrorHandler& onError) {
  const bool isFolder = S_ISDIR(identity.st_mode);
  if (isFolder) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail if a link or a plain file has taken the
    // folder's name since its identity was read.
    UniqueFd opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
      report(onError, errno, "openat", path);
      return;
    }
    // Another real folder could also have taken the name, so the opened one is compared before its
    // contents are touched.
    struct stat now {};
    if (::fstat(opened.get(), &now) != 0 || !sameItem(now, identity)) {
      report(onError, ESTALE, "Checking the folder to empty", path);
      return;
    }
    removeContents(opened.get(), path, onError);
  }
  // Emptying a folder takes time and unlinkat() works by name, so the name is looked up again just
  // before the removal.
  struct stat current {};
  if (::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
    report(onError, errno, "fstatat", path);
    return;
  }
  if (!sameItem(current, identity)) {
    report(onError, ESTALE, "Checking the item to remove", path);
    return;
  }
  // unlinkat() needs AT_REMOVEDIR for a folder. If something inside could not be removed and the
  // handler went on, this call fails too and is reported for the folder.
  if (::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) report(onError, errno, "unlinkat", path);
}

}  // namespace

OpenedParent openParent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // Accepts absolute paths that end in a name: "/a/b" gives "/a" and "b", "/b" gives "/" and "b".
  // An empty or relative path or a trailing slash is EINVAL, and the root itself is EBUSY.
  if (path.empty() || path.front() != '/' || slash == std::string::npos || slash + 1 == path.size()) {
    throw VDPlatformFileError(path == "/" ? EBUSY : EINVAL, "Opening the parent folder");
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  // These name the folder itself or its parent, not an entry that can be removed from it.
  if (name == "." || name == "..") throw VDPlatformFileError(EINVAL, "Opening the parent folder");
  return OpenedParent{openFolderThroughTrustedLinks(folder), name};
}

struct stat statItem(const OpenedParent& parent) {
  struct stat info {};
  // Describes a symbolic link itself, so the identity is the link's and not its target's.
  if (::fstatat(parent.folder.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw VDPlatformFileError(errno, "fstatat");
  }
  return info;
}

void removeItem(const OpenedParent& parent, const struct stat& identity, const std::string& path,
                const RemovalErrorHandler& onError) {
  try {
    removeEntry(parent.folder.get(), parent.name, identity, path, onError);
  } catch (const Stopped& stopped) {
    // Stopped is private to this file, so callers see only the platform error inside it.
    throw stopped.error;
  }
}

void clearImmutableFlags(const OpenedParent& parent, const struct stat& identity) {
  UniqueFd fd(vorne::fileflags::openForFlags(parent.folder.get(), parent.name.c_str()));
  if (!fd.valid()) return;
  struct stat opened {};
  // Flags are changed through the descriptor just compared, so another item that took over the
  // name keeps its own.
  if (::fstat(fd.get(), &opened) != 0 || !sameItem(opened, identity)) return;
  std::uint32_t flags = 0;
  if (vorne::fileflags::getFlags(fd.get(), &flags) != 0) return;
  // The user flag first, then the system flag, each on its own.
  if (flags & vorne::fileflags::UF_IMMUTABLE) {
    flags &= ~vorne::fileflags::UF_IMMUTABLE;
    vorne::fileflags::setFlags(fd.get(), flags);
  }
  if (flags & vorne::fileflags::SF_IMMUTABLE) {
    // flags has already lost the user bit if it was set, so this second write does not bring it
    // back.
    flags &= ~vorne::fileflags::SF_IMMUTABLE;
    vorne::fileflags::setFlags(fd.get(), flags);
  }
}

}  // namespace valdrin::files
