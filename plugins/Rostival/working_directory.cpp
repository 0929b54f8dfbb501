#include "plugins/Rostival/working_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <set>

#include "framework/runtime/utilities/url_prefix.h"
#include "platform/facts/accounts.h"

namespace valdrin {
namespace {

// The names after "/", or none when a component is "." or "..": such a path
// does not say by its text where it leads.
std::optional<std::vector<std::string>> plainNames(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto components = pathComponents(path);
  components.erase(components.begin());
  for (const auto& name : components) {
    if (name == "." || name == "..") return std::nullopt;
  }
  return components;
}

std::string joined(const std::vector<std::string>& names) {
  std::string path;
  for (const auto& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

// Why `path` is a folder the machine cannot lose: a home folder, its library
// or applications folder, or a standard library or applications folder.
std::optional<std::string> protectedFolder(const std::string& path) {
  std::set<std::string> homes;
  try {
    for (const auto& account : vorne::allUserAccounts()) {
      if (const auto names = plainNames(account.home)) homes.insert(joined(*names));
    }
  } catch (const std::exception&) {
    return "the accounts cannot be read";
  }
  if (homes.contains(path)) return "it is a user's home folder";
  // A folder right under /Users is a home whether or not an account names it.
  const auto names = pathComponents(path);
  if (names.size() == 3 && names[1] == "Users") return "it is a user's home folder";
  for (const auto& home : homes) {
    if (path == home + "/Library" || path == home + "/Applications") return "it is a standard folder";
  }
  const auto others = search_path_domain::local | search_path_domain::network | search_path_domain::system;
  for (const auto kind : {SearchPathDirectory::library, SearchPathDirectory::applications}) {
    const auto folders = standardDirectories(kind, others);
    if (std::find(folders.begin(), folders.end(), path) != folders.end()) return "it is a standard folder";
  }
  return std::nullopt;
}

// Each folder on the way, and the item itself, looked at without following
// a link.
std::optional<std::string> linkOnTheWay(const std::vector<std::string>& names) {
  std::string path;
  for (std::size_t i = 0; i < names.size(); ++i) {
    path += "/" + names[i];
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "it cannot be looked at";
    if (S_ISLNK(status.st_mode)) return "it is reached through a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> workingDirectoryRefusal(const std::string& path, const std::vector<std::string>& belongings) {
  const auto names = plainNames(path);
  if (!names) return "it is not an absolute path of plain names";
  if (names->empty()) return "it is the root folder";
  if (names->size() == 1) return "it is a top-level folder";
  const auto folder = joined(*names);
  if (auto reason = protectedFolder(folder)) return reason;
  if (auto link = linkOnTheWay(*names)) return link;
  const bool holds = std::any_of(belongings.begin(), belongings.end(), [&](const std::string& belonging) {
    const auto inside = plainNames(belonging);
    return inside && inside->size() > names->size() && std::equal(names->begin(), names->end(), inside->begin());
  });
  if (!holds) return "it holds neither the job's executable nor its companion folder";
  return std::nullopt;
}

}  // namespace valdrin
