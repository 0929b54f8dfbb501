#pragma once
// The engine's listing and search questions about files and folders. None of
// them throws or logs through the engine's error log: a folder that cannot be
// listed counts as empty, a path that cannot be resolved gives false, the
// empty text or nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace valdrin::engine::FileSystemUtils {

// False for ""; otherwise whether anything exists at the tilde-expanded path,
// a symbolic link counting by what it points at.
bool fileExists(const std::string& path);

// The last component of the tilde-expanded path: "/Users/a/x.plist" and "x.plist"
// give "x.plist", "/a/b/" gives "b/", "/" gives "".
std::string fileName(const std::string& path);

// Every item at any depth below the tilde-expanded folder, folders included,
// each as a path relative to it, a folder before what it holds. A symbolic
// link is listed and never descended into, so link loops end nowhere. Empty
// when the folder cannot be read.
std::vector<std::string> recursiveContents(const std::string& directory);

// The same listing cut after `limit` items, for walks of folders a job
// names: such a folder may hold the whole machine. `complete` is false when
// items were left out.
struct BoundedListing {
  std::vector<std::string> items;
  bool complete = true;
};
BoundedListing recursiveContents(const std::string& directory, std::size_t limit);

// Whether the tilde-expanded folder directly holds an entry named exactly `name`.
bool directoryContainsEntryNamed(const std::string& directory, const std::string& name);

struct KeyFile {
  std::string fileName;
  std::string key;
};

// The first entry of the folder (as given, not expanded) that starts with
// `prefix`, endsWith `suffix` (the first-occurrence rule, so an empty suffix
// never holds) and whose path folder + "/" + entry is not in `excluding`: its
// name, and the name with every occurrence of the prefix and then of the suffix
// removed. Both keyFileNotFound() when none qualifies. `recursive` is not
// supported: it logs one line and answers keyFileNotFound() twice.
KeyFile findKeyFile(const std::string& directory, const std::string& prefix, const std::string& suffix,
                    const std::vector<std::string>& excluding, bool recursive);

// The names findKeyFile would answer one after another if each were excluded
// in turn: every entry of the folder (as given) that starts with `prefix` and
// endsWith `suffix`, in name order, from one listing. Empty when the folder
// cannot be read.
std::vector<std::string> keyFileNames(const std::string& directory, const std::string& prefix,
                                      const std::string& suffix);

// The application bundle enclosing an executable ".../X.app/Contents/Vorne/exe":
// its parent must end with "Vorne", the next with "Contents", the next with ".app".
std::optional<std::string> appBundlePath(const std::string& executable);

// The same, only when the bundle is the one entry of the folder that holds it.
std::optional<std::string> soleAppBundlePath(const std::string& executable);

}  // namespace valdrin::engine::FileSystemUtils
