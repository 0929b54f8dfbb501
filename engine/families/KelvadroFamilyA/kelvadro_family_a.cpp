#include "engine/families/KelvadroFamilyA/kelvadro_family_a.h"

#include <sys/stat.h>

#include <memory>
#include <unordered_set>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/plist_helpers.h"
#include "engine/utilities/plist_store/plist.h"

namespace valdrin::engine {
namespace {

// "ProgramArguments" of an agent plist that loads under the limit and holds
// a list of texts; nothing otherwise.
std::optional<std::vector<std::string>> kelvadroAgentArguments(const std::string& path) {
  try {
    const Plist plist(path, KelvadroFamilyA::kMaxAgentPlistSize);
    return FileSystemUtils::programArguments(plist.content());
  } catch (...) {
    return std::nullopt;
  }
}

bool isRealFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

KelvadroFamilyA::KelvadroFamilyA(bool isRoot) : KelvadroFamilyA(isRoot, "") {}

KelvadroFamilyA::KelvadroFamilyA(bool isRoot, std::string home)
    : FileAndAgentFamily(isRoot), writtenHome_(home.empty() ? "~" : home), home_(std::move(home)) {
  setFamilyName("UVQ.Kelvadro.A");
}

std::optional<std::string> KelvadroFamilyA::hiddenFolderOf(const std::vector<std::string>& arguments) const {
  const std::string home = home_.empty() ? tildeExpanded("~") : home_;
  // Without a home of its own the run has no hidden folder to look for.
  if (home.size() < 2 || home.front() != '/') return std::nullopt;
  if (arguments.size() != 4 || arguments[0].find(JAVA_PLUGIN_BIN) == std::string::npos || arguments[2] != "-jar" ||
      arguments[3].find(home) == std::string::npos)
    return std::nullopt;
  const std::string relative = internal::replacingAll(internal::replacingAll(arguments[3], home, "~"), "~/", "");
  const std::string first = splitOnSlash(relative).front();
  // The component names the folder removed as root: "." or ".." would be the
  // home itself or the folder of every home, and a link could lead anywhere.
  if (first.empty() || first.front() != '.' || first == "." || first == "..") return std::nullopt;
  const std::string folder = home + "/" + first;
  if (!isRealFolder(folder) || !FileSystemUtils::directoryContainsEntryNamed(folder, ID_FILE)) return std::nullopt;
  return writtenHome_ + "/" + first;
}

RemediationList KelvadroFamilyA::secondaryCheck() {
  RemediationList result;
  int examined = 0;
  const std::string location = writtenHome_ + "/Library/LaunchAgents";
  if (!isRoot() && FileSystemUtils::fileExists(location)) {
    auto files = std::make_shared<FileRemoval>(familyName());
    auto agents = std::make_shared<AgentRemoval>(familyName());
    const std::string folder = tildeExpanded(location);
    const std::unordered_set<std::string> examinedBefore(fileHistory_.begin(), fileHistory_.end());
    // One listing per call, in the order a search excluding each examined
    // plist in turn would give.
    for (const auto& name : FileSystemUtils::keyFileNames(folder, "", ".plist")) {
      const std::string plistPath = folder + "/" + name;
      if (examinedBefore.contains(plistPath)) continue;
      ++examined;
      if (const auto arguments = kelvadroAgentArguments(plistPath)) {
        if (const auto hidden = hiddenFolderOf(*arguments)) {
          files->addPath(*hidden);
          agents->addPath(plistPath);
          result.push_back(files);
          result.push_back(agents);
        }
      }
      fileHistory_.push_back(plistPath);
    }
  }
  if (examined >= MAX_PLIST_ITERATIONS) logError("Max iterations for plist");
  return result;
}

}  // namespace valdrin::engine
