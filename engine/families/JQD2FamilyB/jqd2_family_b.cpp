/*
 * Looks below one hidden base folder for items with listed names, then among the user's agents for
 * those that start a listed executable there. Both steps compare against the same expanded base
 * and run only when it exists in a user's run. Each step fills one shared removal object and adds
 * its pointer to the result once per hit, folders before agents.
 */
#include "engine/families/JQD2FamilyB/jqd2_family_b.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Uses lstat, since stat would follow the link and report its target. A path that cannot be
// examined counts as no link.
bool isLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether the program path reads base/<listed folder>/<listed executable>.
bool startsListedExecutable(const std::string& program, const std::string& base) {
  auto parts = splitOnSlash(program);
  if (parts.size() < 2 || !listed(kJQD2ExecutableNames, parts.back()) ||
      !listed(kJQD2FolderNames, parts[parts.size() - 2])) {
    return false;
  }
  // A bare "folder/executable" has no base in front of it to compare.
  if (parts.size() < 3) return false;
  parts.resize(parts.size() - 2);
  std::string prefix;
  // Rebuilds the text before the last two parts. "/h/.local/.localized/qas" leaves "", "h" and
  // ".local", which join to "/h/.local"; the empty first part restores the leading slash.
  for (std::size_t i = 0; i < parts.size(); ++i) prefix += (i == 0 ? "" : "/") + parts[i];
  return prefix == base;
}

}  // namespace

JQD2FamilyB::JQD2FamilyB(bool isRoot)
    : JQD2FamilyB(isRoot, "~/Library/Assistants/.local", [] {
        // Without loaded user plists the query answers with an empty list, so only the folder step
        // can find something.
        auto& plists = PlistStore::userPlists();
        return plists ? *plists : PlistStore::Plists{};
      }) {}

JQD2FamilyB::JQD2FamilyB(bool isRoot, std::string basePath, UserAgentPlists agents)
    : FileAndAgentFamily(isRoot), basePath_(std::move(basePath)), agents_(std::move(agents)) {
  setFamilyName("UVQ.JQD2.B");
}

RemediationList JQD2FamilyB::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  RemediationList found;
  if (isRoot()) return found;
  const std::string base = tildeExpanded(basePath_);
  if (!FileSystemUtils::fileExists(base)) return found;

  // Deeper items carry a "/" and never match. Through a base that is a link
  // nothing is deleted: the link goes instead, once.
  const bool baseIsLink = isLink(base);
  for (const auto& item : FileSystemUtils::recursiveContents(base)) {
    if (!listed(kJQD2FolderNames, item)) continue;
    files->addPath(baseIsLink ? base : base + "/" + item);
    found.push_back(files);
  }

  for (const auto& plist : agents_()) {
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (...) {
      // Unreadable arguments skip this agent alone; the scan goes on.
      continue;
    }
    // The comparison is textual against the expanded base, so only the first argument written out
    // in full can match.
    if (arguments.empty() || !startsListedExecutable(arguments.front(), base)) continue;
    agents->addPath(plist->plistPath());
    found.push_back(agents);
  }
  return found;
}

}  // namespace valdrin::engine
