/*
 * Walks a folder tree depth first and returns the relative paths in a repeatable order. The walk
 * keeps a stack with one level per folder being listed: its names, how far the walk has got in
 * them, and a descriptor for opening its subfolders. namesIn uses up the descriptor it is given,
 * so each folder needs two: one to list and a duplicate, made beforehand, to keep.
 */
#include "engine/utilities/matching/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/unique_fd.h"

namespace valdrin::engine::folder_walk {
namespace {

struct Name {
  std::string text;
  bool isFolder = false;
};

// The names of the open folder, sorted; the descriptor is consumed.
std::vector<Name> namesIn(vorne::UniqueFd folder) {
  std::vector<Name> names;
  DIR* stream = ::fdopendir(folder.get());
  if (stream == nullptr) return names;
  // From here closedir closes the descriptor; without the release it would be closed twice. On the
  // failure path above, folder still owns it.
  folder.release();
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not report the type, so the entry itself is asked. A link to a folder
    // then still counts as a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      isFolder = ::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(status.st_mode);
    }
    names.push_back({entry->d_name, isFolder});
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.text < b.text; });
  return names;
}

vorne::UniqueFd openFolder(int parent, const char* name) {
  return vorne::UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::vector<std::string> recursiveContents(const std::string& directory) {
  std::vector<std::string> listed;
  vorne::UniqueFd top(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return listed;
  // Folders still to be listed, with their relative paths; a stack of our own,
  // so that a very deep tree cannot exhaust the thread's.
  struct Pending {
    vorne::UniqueFd fd;
    std::string relative;
    std::vector<Name> names;
    std::size_t next = 0;
  };
  std::vector<Pending> stack;
  // Listing consumes a descriptor; subfolders are opened relative to a copy.
  vorne::UniqueFd topAgain(::dup(top.get()));
  auto topNames = namesIn(std::move(top));
  stack.push_back({std::move(topAgain), "", std::move(topNames), 0});
  while (!stack.empty()) {
    Pending& current = stack.back();
    // A level is finished when its names are used up, or at once when duplicating its descriptor
    // failed.
    if (current.next == current.names.size() || !current.fd) {
      stack.pop_back();
      continue;
    }
    const Name& name = current.names[current.next++];
    std::string relative = current.relative.empty() ? name.text : current.relative + "/" + name.text;
    listed.push_back(relative);
    if (!name.isFolder) continue;
    vorne::UniqueFd child = openFolder(current.fd.get(), name.text.c_str());
    if (!child) continue;
    vorne::UniqueFd childAgain(::dup(child.get()));
    auto names = namesIn(std::move(child));
    // This may move the stack's elements, so current and name must not be used afterwards.
    stack.push_back({std::move(childAgain), std::move(relative), std::move(names), 0});
  }
  return listed;
}

}  // namespace valdrin::engine::folder_walk
