/*
 * Reads one fixed agent of the user, takes the class path from its arguments, and answers with
 * removals for both while ending the processes that run from that path. The path comes from a file
 * anyone running as the user can write, so it must pass a strict test before it is handed over for
 * deletion. Processes are chosen by a separate function that touches nothing, and are ended before
 * the removals are returned. Home, process list and kill function come in through one structure,
 * which lets tests replace them.
 */
#include "engine/families/JQD3FamilyA/jqd3_family_a.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/plist_helpers.h"

namespace valdrin::engine {
namespace {

// A home's own folders, as every account is made with them: never a class path.
constexpr std::array<std::string_view, 6> kStandardHomeFolders = {
    "Library", "Library/LaunchAgents", "Library/Application Support", "Library/Preferences", "Library/Caches", ".Trash",
};

// realpath follows every link and needs the path to exist; a failure gives nothing, which the
// caller treats as not removable.
std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

JQD3Surroundings jqd3RunSurroundings() {
  JQD3Surroundings run;
  // Home and processes are asked for when the check runs, not when the family is built.
  run.home = [] { return tildeExpanded("~"); };
  run.runUser = ::getuid();
  run.runtimeProcesses = [] { return ZNKProcessInfoCollector::shared().processesWithName(kJQD3ProcessName); };
  run.kill = killProcess;
  return run;
}

JQD3FamilyA::JQD3FamilyA(bool isRoot) : JQD3FamilyA(isRoot, jqd3RunSurroundings()) {}

JQD3FamilyA::JQD3FamilyA(bool isRoot, JQD3Surroundings surroundings)
    : FileAndAgentFamily(isRoot), surroundings_(std::move(surroundings)) {
  setFamilyName("UVQ.JQD3.A");
}

bool isRemovableClassPath(const std::string& classPath, const std::string& home) {
  // The added slash keeps a neighbour out: with the home "/Users/u", "/Users/u2/x" does not pass,
  // and neither does the home itself.
  if (home.empty() || !home.starts_with('/') || !classPath.starts_with(home + "/")) return false;
  const std::string inside = classPath.substr(home.size() + 1);
  const auto parts = splitOnSlash(inside);
  if (std::any_of(parts.begin(), parts.end(),
                  [](const std::string& part) { return part.empty() || part == "." || part == ".."; })) {
    return false;
  }
  // Only the folder itself is protected: "Library/Caches" is refused, "Library/Caches/x" is not.
  if (std::find(kStandardHomeFolders.begin(), kStandardHomeFolders.end(), inside) != kStandardHomeFolders.end()) {
    return false;
  }
  struct stat status {};
  // lstat sees a link as such where stat would describe its target.
  if (::lstat(classPath.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return false;
  // The folders on the way below the home must be the ones named, not links
  // elsewhere: compare the resolved parent with the resolved home.
  const auto realHome = resolved(home);
  const auto realParent = resolved(parentPath(classPath));
  const std::string parentInside = parentPath(classPath).substr(home.size());
  // With the home "/Users/u" and the class path "/Users/u/.a/b", the inner part is "/.a". If the
  // home resolves to "/Volumes/d/u", the parent must resolve to "/Volumes/d/u/.a"; a link at ".a"
  // breaks the match. A link in the home's own path is allowed, since both sides resolve it.
  return realHome && realParent && *realParent == (*realHome == "/" ? "" : *realHome) + parentInside;
}

std::vector<pid_t> jqd3ProcessesToEnd(const std::vector<std::shared_ptr<ZNKProcessInfo>>& processes,
                                      const std::string& classPath, uid_t runUser, pid_t engine, pid_t engineParent) {
  std::vector<pid_t> pids;
  for (const auto& process : processes) {
    // Null entries are skipped, and three arguments are the fewest that pass.
    if (!process || process->args.size() <= 2) continue;
    if (std::find(process->args.begin(), process->args.end(), classPath) == process->args.end()) continue;
    // Leaves out other users' processes, and the engine and its parent, so that the check cannot
    // end its own run.
    if (process->uid != runUser || process->pid <= 1 || process->pid == engine || process->pid == engineParent) {
      continue;
    }
    pids.push_back(process->pid);
  }
  return pids;
}

RemediationList JQD3FamilyA::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  if (isRoot()) return {};
  const std::string plist = tildeExpanded(surroundings_.persistencePlist);
  if (!FileSystemUtils::fileExists(plist)) return {};
  std::vector<std::string> arguments;
  try {
    arguments = FileSystemUtils::programArguments(FileSystemUtils::loadPlist(plist));
  } catch (...) {
    return {};
  }
  // The count is tested first, which makes the fixed indexes valid. The program and the last
  // argument may be anything.
  if (arguments.size() != 4 || arguments[1] != kJQD3ClassPathOption) return {};
  const std::string& classPath = arguments[2];
  // When the class path is gone, nothing is reported, the agent included.
  if (!FileSystemUtils::fileExists(classPath)) return {};

  // The removal expands a "~" form the same way.
  if (isRemovableClassPath(tildeExpanded(classPath), surroundings_.home())) {
    files->addPath(classPath);
  } else {
    logError(familyName(),
             "Not deleting the class path " + classPath + ": it is no folder of its own inside the user's home");
  }
  agents->addPath(plist);

  const auto pids =
      jqd3ProcessesToEnd(surroundings_.runtimeProcesses(), classPath, surroundings_.runUser, ::getpid(), ::getppid());
  // The kill results are not used: the removals are returned whether or not a process ended.
  for (const pid_t pid : pids) surroundings_.kill(pid);

  RemediationList found;
  // A refused class path leaves the file removal empty, and then only the agent removal is
  // returned.
  if (files->hasPaths()) found.push_back(files);
  found.push_back(agents);
  return found;
}

}  // namespace valdrin::engine
