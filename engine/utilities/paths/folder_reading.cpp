/*
 * Turns an open folder or a path into a list of entries, working through descriptors. folderNames
 * opens the path, passes the descriptor to readFolder and keeps only the names. readFolder reopens
 * the same folder through that descriptor, so its reading position is its own and the caller still
 * has to close what it passed in.
 */
#include "engine/utilities/paths/folder_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace valdrin::engine::internal {

namespace {

struct DirCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

std::optional<std::vector<FolderEntry>> readFolder(int fd) {
  // A stream of its own: closedir closes this duplicate, never the caller's descriptor.
  vorne::UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return std::nullopt;
  // fdopendir takes the descriptor over only when it succeeds. Until then `own` must keep it, so
  // that a failure still closes it; releasing it afterwards prevents a second close.
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(own.get()));
  if (!stream) return std::nullopt;
  own.release();  // the stream closes it
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown, so the item itself is asked, without following a
    // link. An entry that cannot be examined is still listed, as no folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      isFolder = ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({name, isFolder});
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

vorne::UniqueFd openFolder(const std::string& path) {
  if (path.empty()) return {};
  return vorne::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
}

std::optional<std::vector<std::string>> folderNames(const std::string& path) {
  const vorne::UniqueFd folder = openFolder(path);
  if (!folder) return std::nullopt;
  auto entries = readFolder(folder.get());
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace valdrin::engine::internal
