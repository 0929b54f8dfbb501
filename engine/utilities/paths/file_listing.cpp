/*
 * Answers questions about files and folders by listing them or by taking paths apart. Both forms
 * of recursiveContents share one walk, and findKeyFile picks from what keyFileNames lists. The key
 * file functions use the folder text as given, while the existence, name, listing and entry
 * questions expand a tilde first. The enclosing bundle is judged by the path's text alone, so
 * nothing needs to exist there.
 */
#include "engine/utilities/paths/file_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "engine/utilities/paths/file_entry.h"
#include "engine/utilities/paths/folder_reading.h"
#include "engine/utilities/paths/path_text.h"
#include "platform/log/log.h"

namespace valdrin::engine::FileSystemUtils {

namespace {

// A text shorter than the prefix compares unequal, and an empty prefix always holds.
bool hasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Looks at the end alone, unlike endsWith, whose first-occurrence rule would refuse a path that
// has the same word further up. The size check comes first because the subtraction would otherwise
// wrap around.
bool hasSuffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Pre-order below the open folder: each entry, then, for a real folder, what
// it holds. Subfolders are opened relative to their parent without following
// a link, so a link swapped in meanwhile is not entered either. The walk keeps
// its own stack: a tree planted thousands of levels deep must not exhaust the
// thread's stack (it stops where no more descriptors can be opened).
// Stops once `limit` items are listed and answers whether the walk was whole.
bool appendContents(vorne::UniqueFd top, std::vector<std::string>& items,
                    std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  // One folder on the way down to the current item. Its descriptor stays open while its subfolders
  // are walked, since they are opened relative to it; prefix is empty for the top and ends in a
  // slash below it, so "a/" and "inner" give "a/inner".
  struct Level {
    vorne::UniqueFd folder;
    std::string prefix;
    std::vector<internal::FolderEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  // A folder that cannot be read gets no level: its own item stays listed, with nothing below it.
  auto enter = [&levels](vorne::UniqueFd folder, std::string prefix) {
    auto entries = internal::readFolder(folder.get());
    if (entries) levels.push_back({std::move(folder), std::move(prefix), std::move(*entries)});
  };
  enter(std::move(top), "");
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    // Tested only when another item is waiting, so a listing of exactly `limit` items still counts
    // as whole. With a limit of 2, a third item gives false, while two items run the stack empty
    // and give true.
    if (items.size() >= limit) return false;
    const internal::FolderEntry& entry = level.entries[level.next++];
    std::string relative = level.prefix + entry.name;
    items.push_back(relative);
    if (!entry.isFolder) continue;
    vorne::UniqueFd child(
        ::openat(level.folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // Entering may move the levels, so level and entry must not be used after this; relative is a
    // copy of its own.
    if (child) enter(std::move(child), relative + "/");
  }
  return true;
}

// Climbs three parents: "/x/Foo.app/Contents/Vorne/Foo" passes through "/x/Foo.app/Contents/Vorne"
// and "/x/Foo.app/Contents" to the answer "/x/Foo.app". A failed suffix test on the way gives
// nothing.
std::optional<std::string> bundleEnclosing(const std::string& executable) {
  const std::string folder = parentPath(executable);
  if (!hasSuffix(folder, "Vorne")) return std::nullopt;
  const std::string contents = parentPath(folder);
  if (!hasSuffix(contents, "Contents")) return std::nullopt;
  const std::string bundle = parentPath(contents);
  if (!hasSuffix(bundle, ".app")) return std::nullopt;
  return bundle;
}

}  // namespace

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat status {};
  return ::stat(tildeExpanded(path).c_str(), &status) == 0;
}

std::string fileName(const std::string& path) {
  std::string name = tildeExpanded(path);
  const std::string parent = parentPath(name);
  if (!parent.empty()) {
    // Cuts out the first occurrence of the parent, leaving the last component behind a slash:
    // "/tmp/x/tmp" loses "/tmp/x" and becomes "/tmp", then "tmp".
    if (const std::size_t found = name.find(parent); found != std::string::npos) name.erase(found, parent.size());
  }
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

std::vector<std::string> recursiveContents(const std::string& directory) {
  std::vector<std::string> items;
  vorne::UniqueFd folder = internal::openFolder(tildeExpanded(directory));
  if (folder) appendContents(std::move(folder), items);
  return items;
}

BoundedListing recursiveContents(const std::string& directory, std::size_t limit) {
  BoundedListing listing;
  vorne::UniqueFd folder = internal::openFolder(tildeExpanded(directory));
  // When the folder cannot be opened, complete keeps its default of true: no items were cut off by
  // the limit.
  if (folder) listing.complete = appendContents(std::move(folder), listing.items, limit);
  return listing;
}

bool directoryContainsEntryNamed(const std::string& directory, const std::string& name) {
  const auto names = internal::folderNames(tildeExpanded(directory));
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

KeyFile findKeyFile(const std::string& directory, const std::string& prefix, const std::string& suffix,
                    const std::vector<std::string>& excluding, bool recursive) {
  KeyFile found{keyFileNotFound(), keyFileNotFound()};
  if (recursive) {
    vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, "Recursing for key files is not supported");
    return found;
  }
  for (const auto& name : keyFileNames(directory, prefix, suffix)) {
    // Exclusions are compared as whole texts, so they must spell the folder exactly as `directory`
    // does.
    if (std::find(excluding.begin(), excluding.end(), directory + "/" + name) != excluding.end()) continue;
    // The prefix goes first, at every place it occurs: "upd_upd_9.plist" becomes "9.plist", then
    // "9".
    return {name, internal::replacingAll(internal::replacingAll(name, prefix, ""), suffix, "")};
  }
  return found;
}

std::vector<std::string> keyFileNames(const std::string& directory, const std::string& prefix,
                                      const std::string& suffix) {
  std::vector<std::string> qualifying;
  const auto names = internal::folderNames(directory);
  if (!names) return qualifying;
  // Under endsWith's rule "upd_7.plist.plist" does not qualify for ".plist", whose first
  // occurrence is at index 5 and not at the end.
  for (const auto& name : *names)
    if (hasPrefix(name, prefix) && endsWith(name, suffix)) qualifying.push_back(name);
  return qualifying;
}

std::optional<std::string> appBundlePath(const std::string& executable) { return bundleEnclosing(executable); }

std::optional<std::string> soleAppBundlePath(const std::string& executable) {
  auto bundle = bundleEnclosing(executable);
  if (!bundle) return std::nullopt;
  const auto names = internal::folderNames(parentPath(*bundle));
  // The count alone is tested here; a second entry of whatever kind beside the bundle gives
  // nothing.
  if (!names || names->size() != 1) return std::nullopt;
  return bundle;
}

}  // namespace valdrin::engine::FileSystemUtils
