/*
 * Tests path prefixes by whole names and lists standard directories from a fixed table. The
 * directory form of hasPrefix builds the list with standardDirectories and tries the component
 * form on each entry. Comparison is purely textual: "..", symbolic links and "~" are not resolved,
 * and case counts.
 */
#include "framework/runtime/utilities/url_prefix.h"

#include <algorithm>

#include "framework/runtime/utilities/tilde.h"

namespace valdrin {
namespace {

// Each row carries a single domain bit, so one AND with the caller's mask selects it. The order of
// the rows is the order of the results.
struct StandardDirectory {
  SearchPathDirectory kind;
  SearchPathDomainMask domain;
  const char* path;  // relative to the home folder in the user domain
};

// In the order the platform returns them.
constexpr StandardDirectory kStandardDirectories[] = {
    {SearchPathDirectory::applications, search_path_domain::user, "/Applications"},
    {SearchPathDirectory::applications, search_path_domain::local, "/Applications"},
    {SearchPathDirectory::applications, search_path_domain::network, "/Network/Applications"},
    {SearchPathDirectory::applications, search_path_domain::system, "/System/Applications"},
    {SearchPathDirectory::library, search_path_domain::user, "/Library"},
    {SearchPathDirectory::library, search_path_domain::local, "/Library"},
    {SearchPathDirectory::library, search_path_domain::network, "/Network/Library"},
    {SearchPathDirectory::library, search_path_domain::system, "/System/Library"},
    {SearchPathDirectory::caches, search_path_domain::user, "/Library/Caches"},
    {SearchPathDirectory::caches, search_path_domain::local, "/Library/Caches"},
    {SearchPathDirectory::caches, search_path_domain::system, "/System/Library/Caches"},
};

}  // namespace

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  if (path.starts_with('/')) components.emplace_back("/");
  std::size_t start = 0;
  while (start < path.size()) {
    // Without a further slash, find gives npos, and min turns that into the end of the path. For
    // "/a//b" start runs 0, 1, 3, 4: "a" is taken at 1, the empty name at 3 is skipped, "b" is
    // taken at 4, and start 6 ends the loop.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

bool hasPrefix(const std::string& path, const std::string& prefix) {
  const auto components = pathComponents(path);
  const auto prefixComponents = pathComponents(prefix);
  // The size test must come first, since equal reads as many components as the prefix has. An
  // empty prefix has none and so matches any path.
  return components.size() >= prefixComponents.size() &&
         std::equal(prefixComponents.begin(), prefixComponents.end(), components.begin());
}

std::vector<std::string> standardDirectories(SearchPathDirectory kind, SearchPathDomainMask domains) {
  std::vector<std::string> directories;
  for (const StandardDirectory& directory : kStandardDirectories) {
    // For library with user and system (mask 9) this keeps ~/Library and /System/Library. Caches
    // with the network bit alone yields an empty list.
    if (directory.kind != kind || (directory.domain & domains) == 0) continue;
    if (directory.domain == search_path_domain::user) {
      const std::string home = currentUserHomeDirectory();
      if (home.empty()) continue;
      // A home of "/" would give "//Library"; dropped, it gives "/Library", which then appears
      // twice if the local domain is asked for too.
      directories.push_back((home == "/" ? std::string() : home) + directory.path);
    } else {
      directories.emplace_back(directory.path);
    }
  }
  return directories;
}

bool hasPrefix(const std::string& path, SearchPathDirectory kind, SearchPathDomainMask domains) {
  // An empty list makes the answer false.
  const auto directories = standardDirectories(kind, domains);
  return std::any_of(directories.begin(), directories.end(),
                     [&path](const std::string& directory) { return hasPrefix(path, directory); });
}

}  // namespace valdrin
