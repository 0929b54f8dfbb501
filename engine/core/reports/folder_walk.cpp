#include "engine/core/reports/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/folder_reading.h"

namespace valdrin::engine::internal {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// How many folders of the current branch keep their descriptor. A tree
// planted thousands of levels deep would otherwise exhaust the process's
// descriptors; folders further up are opened again from below ("..") when
// the walk returns to them, and must then still be the folder it left.
constexpr std::size_t kHeldFolders = 64;

struct Level {
  vorne::UniqueFd folder;
  dev_t device = 0;
  ino_t inode = 0;
  vorne::FileURL url;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
};

// The level of an opened folder; nothing when it cannot be listed.
std::optional<Level> levelOf(vorne::UniqueFd folder, const vorne::FileURL& url) {
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return std::nullopt;
  auto entries = readFolder(folder.get());
  if (!entries) return std::nullopt;
  return Level{std::move(folder), status.st_dev, status.st_ino, url, std::move(*entries)};
}

// Opens `parent` again through ".." of the folder just left; false when it is
// no longer the folder the walk came down from.
bool reopenParent(Level& parent, const Level& child) {
  vorne::UniqueFd folder(::openat(child.folder.get(), "..", kFolderFlags));
  struct stat status {};
  if (!folder || ::fstat(folder.get(), &status) != 0) return false;
  if (status.st_dev != parent.device || status.st_ino != parent.inode) return false;
  parent.folder = std::move(folder);
  return true;
}

}  // namespace

void appendFolderContents(const vorne::FileURL& folder, std::vector<std::shared_ptr<const ZNKFileInfo>>& files) {
  vorne::UniqueFd top(::open(folder.path().c_str(), kFolderFlags));
  if (!top) {
    // Gone, or no longer a real folder: nothing to say.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
    debugLog("Error creating directory contents enumerator for URL " + folder.text());
    return;
  }
  auto first = levelOf(std::move(top), folder);
  if (!first) {
    debugLog("Error creating directory contents enumerator for URL " + folder.text());
    return;
  }
  std::vector<Level> levels;
  levels.push_back(std::move(*first));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      Level left = std::move(level);
      levels.pop_back();
      if (!levels.empty() && !levels.back().folder && !reopenParent(levels.back(), left)) {
        debugLog("Error enumerating " + levels.back().url.text() + ": it moved during the walk");
        return;
      }
      continue;
    }
    const std::string& name = level.entries[level.next++].name;
    auto item = inspectItemAt(level.folder.get(), name);
    if (!item) {
      debugLog("Unable to load resource values for " + level.url.appendingPathComponent(name).text());
      continue;
    }
    const bool isFolder = item->metadata.isFolder();
    // Links, sockets, FIFOs and devices have no entry.
    if (!isFolder && !item->metadata.isRegularFile()) continue;
    const vorne::FileURL url = level.url.appendingPathComponent(name, isFolder);
    files.push_back(ZNKFileInfo::make(url, std::move(*item)));
    if (!isFolder) continue;

    vorne::UniqueFd child(::openat(level.folder.get(), name.c_str(), kFolderFlags));
    auto below = child ? levelOf(std::move(child), url) : std::nullopt;
    if (!below) {
      debugLog("Error enumerating child " + url.text() + " of " + level.url.text());
      continue;
    }
    levels.push_back(std::move(*below));
    if (levels.size() > kHeldFolders) levels[levels.size() - 1 - kHeldFolders].folder.reset();
  }
}

}  // namespace valdrin::engine::internal
