/*
 * Finds folders such as "/Applications/Foo" that hold little besides an unnotarised "Foo.app". The
 * overload without parameters gathers the directories and a check built on the hub's file API,
 * then passes both to the overload that walks them. That one lists each directory, opens the
 * remaining children below its descriptor and lists them in turn. Tests of name, type and entry
 * count come first, so the notarisation check runs only for folders that pass them.
 */
#include "plugins/Amberlit/app_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "platform/posix/unique_fd.h"
#include "plugins/Amberlit/amberlit_data.h"
#include "plugins/Amberlit/local_users.h"

namespace valdrin {
namespace {

// Counts the bundle and hidden files too, but not "." and "..": Foo.app with a, b and c is
// accepted, one more file is not.
constexpr std::size_t kMaximumFolderEntries = 4;
constexpr const char* kLocalApplicationsDirectory = "/Applications";

// One entry of a listing with the values asked for along with it; the
// values are missing when the entry could not be looked at.
struct ListedEntry {
  std::string name;
  bool readable = false;
  bool isDirectory = false;
};

// An application bundle: a folder (never a link) named with ".app".
bool isApplication(const ListedEntry& entry) {
  // The size test refuses an entry named just ".app".
  return entry.readable && entry.isDirectory && entry.name.size() > 4 && entry.name.ends_with(".app");
}

// The entries of the folder open at `folder` (the descriptor is taken over).
std::optional<std::vector<ListedEntry>> list(vorne::UniqueFd folder) {
  // Callers pass the result of dup() or openat() unchecked; a failed one ends here.
  if (!folder) return std::nullopt;
  // On success fdopendir() owns the descriptor and closedir() closes it, so UniqueFd must let go
  // of it first. On failure it is still ours and has to be closed by hand.
  const int descriptor = folder.release();
  DIR* stream = ::fdopendir(descriptor);
  if (stream == nullptr) {
    ::close(descriptor);
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  while (const dirent* item = ::readdir(stream)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    ListedEntry entry{item->d_name};
    struct stat info {};
    // Looks at the entry itself: if links were followed, a link to a folder would pass as a
    // folder.
    if (::fstatat(::dirfd(stream), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.readable = true;
      entry.isDirectory = S_ISDIR(info.st_mode);
    }
    // Added even when the lookup failed, so an unreadable entry still counts towards the limit of
    // four.
    entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  return entries;
}

// O_NOFOLLOW concerns only the last component of a path, which is why children are opened by bare
// name from their parent's descriptor.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isSkippedName(const std::string& name) {
  const auto& skipped = skippedFolderNames();
  return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

bool notarisedAsFarAsKnown(const NotarisationCheck& isNotarized, const vorne::FileURL& bundle) {
  try {
    return isNotarized(bundle);
  } catch (...) {
    // Catches everything here, so one bundle without an answer does not end the whole scan.
    return false;
  }
}

}  // namespace

std::vector<std::string> unnotarizedAppFolders(const std::vector<vorne::FileURL>& directories,
                                               const NotarisationCheck& isNotarized) {
  std::vector<std::string> folders;
  for (const auto& directory : directories) {
    vorne::UniqueFd directoryFd(::open(directory.path().c_str(), kFolderFlags));
    if (!directoryFd) continue;
    const int parent = directoryFd.get();
    // list() closes the descriptor it is given, so it gets a duplicate and `parent` stays open for
    // the openat() calls below.
    const auto children = list(vorne::UniqueFd(::dup(parent)));
    if (!children) continue;
    for (const auto& child : *children) {
      if (!child.readable || isApplication(child) || !child.isDirectory || child.name.empty() ||
          isSkippedName(child.name)) {
        continue;
      }
      const auto contents = list(vorne::UniqueFd(::openat(parent, child.name.c_str(), kFolderFlags)));
      if (!contents || contents->empty() || contents->size() > kMaximumFolderEntries) continue;
      const std::string bundleName = child.name + ".app";
      // The whole name must match, case included: neither "cased.app" in "Cased" nor "Copy 2.app"
      // in "Copy" is enough.
      const auto bundle = std::find_if(contents->begin(), contents->end(), [&](const ListedEntry& entry) {
        return isApplication(entry) && entry.name == bundleName;
      });
      if (bundle == contents->end()) continue;
      const auto folder = directory.appendingPathComponent(child.name, true);
      if (notarisedAsFarAsKnown(isNotarized, folder.appendingPathComponent(bundleName, true))) continue;
      folders.push_back(folder.path());
    }
  }
  return folders;
}

std::vector<std::string> unnotarizedAppFolders() {
  try {
    std::vector<vorne::FileURL> directories = {vorne::FileURL(kLocalApplicationsDirectory, true)};
    const auto users = userApplicationsDirectories();
    directories.insert(directories.end(), users.begin(), users.end());
    const auto files = VDAPI().file();
    // Capturing `files` by reference is enough because the check is called only while this call is
    // running.
    return unnotarizedAppFolders(directories, [&files](const vorne::FileURL& bundle) {
      return files->getEntry(bundle)->isNotarized();
    });
  } catch (const std::exception&) {
    // An exception while gathering the directories or reaching the hub yields an empty list,
    // leaving no folders to search.
    return {};
  }
}

}  // namespace valdrin
