#include "engine/families/QuelbinFamilyD/quelbin_family_d.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {
namespace {

// The installation's app counts only when it is what it claims to be: a
// file, or a bundle folder with its information list, never a link (a name
// the malware chose could lead to anything of the user's).
bool isPlausibleApp(const std::string& app) {
  struct stat status {};
  if (::lstat(app.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return false;
  if (!S_ISDIR(status.st_mode)) return true;
  struct stat info {};
  return ::lstat((app + "/Contents/Info.plist").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

QuelbinFamilyD::QuelbinFamilyD(bool isRoot) : QuelbinFamilyD(isRoot, "~", "/Applications/") {}

QuelbinFamilyD::QuelbinFamilyD(bool isRoot, std::string home, std::string applicationRoot)
    : FileAndAgentFamily(isRoot),
      fileSearchLocation_(home + "/Library/LaunchAgents"),
      home_(std::move(home)),
      applicationRoot_(std::move(applicationRoot)) {
  setFamilyName("UVQ.Quelbin.D");
}

bool QuelbinFamilyD::isSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\n\0", 3)) == std::string::npos;
}

RemediationList QuelbinFamilyD::secondaryCheck() {
  RemediationList result;
  if (isRoot()) return result;
  if (!FileSystemUtils::fileExists(fileSearchLocation_)) return result;
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  const std::string folder = tildeExpanded(fileSearchLocation_);

  // One listing, walked in the order a search excluding each handled file in
  // turn would give; a folder of thousands of agents is read once.
  const std::unordered_set<std::string> handled(fileHistory_.begin(), fileHistory_.end());
  for (const auto& fileName : FileSystemUtils::keyFileNames(folder, "", kKeyFileSuffix)) {
    const std::string path = folder + "/" + fileName;
    if (handled.contains(path)) continue;
    fileHistory_.push_back(path);
    const std::string name = internal::replacingAll(fileName, kKeyFileSuffix, "");
    if (!isSafeName(name)) continue;

    const std::string app = applicationRoot_ + name;
    const std::string support = tildeExpanded(home_ + "/Library/Application Support/" + name);
    const std::string agentStem = folder + "/" + name;
    const std::string update = agentStem + ".update.plist";
    const std::string download = agentStem + ".download.plist";
    const std::string removal = agentStem + ".AppRemoval.plist";
    const bool complete = FileSystemUtils::fileExists(app) && FileSystemUtils::fileExists(support) &&
                          FileSystemUtils::fileExists(update) && FileSystemUtils::fileExists(download) &&
                          isPlausibleApp(app);
    if (!complete) continue;
    files->addPath(app);
    files->addPath(support);
    agents->addPath(update);
    agents->addPath(download);
    agents->addPath(path);
    if (FileSystemUtils::fileExists(removal)) agents->addPath(removal);
    result.push_back(files);
    result.push_back(agents);
  }
  return result;
}

}  // namespace valdrin::engine
