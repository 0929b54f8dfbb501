/*
 * Finds user launch agents whose program is a marked launcher, and answers with one file removal
 * and one agent removal. secondaryCheck drives the work: it asks for agents by two pairs of
 * arguments and keeps those whose first program argument carries both launcher markers.
 * removalTarget then widens each launcher to its app bundle, or to the installer's folder around
 * it. A bundle's name leads on to an app of the same name in the applications folder, and a
 * removal agent's first watched path is followed in the same way.
 */
#include "engine/families/Family0e85c6d/family_0e85c6d.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/folder_reading.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine {
namespace {

// The markers as text patterns: matched as their bytes, NUL bytes included.
template <std::size_t N>
FileSystemUtils::PatternList bytePatterns(const std::array<std::string_view, N>& texts) {
  return FileSystemUtils::PatternList(texts.begin(), texts.end());
}

template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// lstat describes the link itself, not its target. A path that cannot be examined counts as no
// link.
bool isLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

Family0e85c6d::Family0e85c6d(bool isRoot) : Family0e85c6d(isRoot, Places{}) {}

Family0e85c6d::Family0e85c6d(bool isRoot, Places places) : FileAndAgentFamily(isRoot), places_(std::move(places)) {
  // Checked on the member, since the parameter has been moved from by now. A caller that leaves
  // the query empty gets the plist store's own.
  if (!places_.agents) {
    places_.agents = [](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
      return PlistStore::plists(arguments, keys);
    };
  }
  setFamilyName("UVQ.0e85c6d");
}

bool Family0e85c6d::hasLauncherMarkers(const std::string& path) {
  return FileSystemUtils::fileContainsAll(path, bytePatterns(kLauncherMarkers), 0, kMaxLauncherSize);
}

bool Family0e85c6d::isLorwynExtensionInfo(const std::string& path) {
  // A bundle may hold thousands of extensions: a missing list is answered
  // without the cost of a thrown load error.
  if (!FileSystemUtils::fileExists(path)) return false;
  try {
    const Plist info(path);
    const auto extension = info.value("NSExtension");
    // A value of another type gives null here and below, so a text under NSExtension or a number
    // as the point answers false.
    const auto* dictionary = extension ? extension->asDictionary() : nullptr;
    if (!dictionary) return false;
    const auto point = dictionary->find("NSExtensionPointIdentifier");
    if (point == dictionary->end()) return false;
    const auto* identifier = point->second.asString();
    return identifier && *identifier == kLorwynExtensionPoint;
  } catch (const FSUtils&) {
    return false;
  }
}

bool Family0e85c6d::appCarriesMarkedLorwynExtension(const std::string& appPath) {
  const std::string plugIns = appPath + "/Contents/PlugIns";
  // The plug-ins folder of an app in a shared folder is walked only where it
  // is: a link there could lead the walk over the whole machine.
  if (isLink(tildeExpanded(plugIns))) return false;
  for (const auto& entry : FileSystemUtils::recursiveContents(plugIns)) {
    if (!entry.ends_with(".appex")) continue;
    const std::string extension = plugIns + "/" + entry;
    // Extensions of another kind are passed over, so with E0 of another point and E1 a browser
    // extension, E1 decides.
    if (!isLorwynExtensionInfo(extension + "/Contents/Info.plist")) continue;
    // The first browser extension decides.
    return FileSystemUtils::findFileContainingAll(extension + "/Contents/Vorne", bytePatterns(kExtensionMarkers),
                                                  kMaxExtensionFileSize)
        .found;
  }
  return false;
}

std::optional<std::string> Family0e85c6d::watchedPathOfRemovalAgent(const Plist& plist) {
  const auto label = plist.stringValue("Label");
  // The label must end so: "com.player.AppRemoval" fits, "com.player.AppRemovalAgent" does not.
  if (!label || !label->ends_with("AppRemoval")) return std::nullopt;
  const auto watchPaths = plist.value("WatchPaths");
  const auto* list = watchPaths ? watchPaths->asArray() : nullptr;
  if (!list || list->empty()) return std::nullopt;
  // One element that is no text rejects the whole list, though only the first is used; this also
  // makes the dereference below valid.
  for (const auto& element : *list)
    if (!element.asString()) return std::nullopt;
  const std::string& first = *list->front().asString();
  if (!hasLauncherMarkers(first)) return std::nullopt;
  return first;
}

// A path outside a bundle comes back unchanged. For ".../Setup/Player.app/Contents/Vorne/launcher"
// the answer is ".../Setup/Player.app", or ".../Setup" when that folder may go and holds the
// configuration.
std::string Family0e85c6d::removalTarget(const std::string& path) {
  const auto app = FileSystemUtils::appBundlePath(path);
  if (!app) return path;
  const std::string folder = parentPath(*app);
  return mayRemoveWholeFolder(folder) && holdsInstallerConfig(folder) ? folder : *app;
}

// Only a file lying directly in the folder counts: a configuration in
// another app below it, or anywhere deeper, says nothing about the folder.
bool Family0e85c6d::holdsInstallerConfig(const std::string& directory) {
  // O_NOFOLLOW refuses a folder that is itself a link. The entries are later opened relative to
  // this descriptor, so they come from the folder that was listed even if its path changes
  // meanwhile.
  const vorne::UniqueFd folder(
      ::open(tildeExpanded(directory).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!folder) return false;
  const auto entries = internal::readFolder(folder.get());
  if (!entries) return false;
  const auto keys = bytePatterns(kInstallerConfigKeys);
  for (const auto& entry : *entries) {
    if (entry.isFolder) continue;
    auto file = reading::openRegularFileAt(folder.get(), entry.name);
    if (!file || static_cast<std::uint64_t>(file->status.st_size) >= kMaxInstallerConfigSize) continue;
    // The size is tested again after reading: a file that grew past the limit since its status was
    // taken fills the whole 10,000 bytes and is refused.
    const auto data = reading::readUpTo(file->fd.get(), kMaxInstallerConfigSize);
    if (data && data->size() < kMaxInstallerConfigSize && FileSystemUtils::dataContainsAll(*data, keys)) return true;
  }
  return false;
}

bool Family0e85c6d::mayRemoveWholeFolder(const std::string& folder) const {
  const std::string path = tildeExpanded(folder);
  if (path.empty() || path.front() != '/' || path == "/") return false;
  // Matches by name at any depth, so "~/Applications" is kept as well as "/Applications".
  if (FileSystemUtils::fileName(path) == "Applications") return false;
  const std::string home = tildeExpanded(places_.home);
  for (const std::string& kept : {std::string("/Library"), std::string("/System"), std::string("/Users"),
                                  std::string("/var/root"), home, home + "/Library", home + "/Downloads",
                                  home + "/Desktop"})
    if (path == kept) return false;
  // Every home, not only the run's own; and every folder right below "/"
  // ("/tmp", "/usr", "/Volumes" ...), which the whole machine shares.
  if (parentPath(path) == "/Users" || parentPath(path) == "/") return false;
  // Without following links, a link to a folder is no folder here and is refused.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

RemediationList Family0e85c6d::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  RemediationList result;
  if (isRoot()) return result;
  if (!FileSystemUtils::fileExists(places_.userLaunchAgents)) return result;

  auto candidates = places_.agents(texts(kAppNameQuery), {});
  // An agent with all three arguments can come from both queries and is not filtered here; the
  // removals are relied on to list a path once.
  for (auto& plist : places_.agents(texts(kFirstAppIdQuery), {})) candidates.push_back(std::move(plist));

  for (const auto& plist : candidates) {
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (const FSUtils&) {
      // Unreadable arguments cost this one agent, not the whole check.
      continue;
    }
    if (arguments.empty()) continue;
    const std::string& program = arguments.front();
    if (!hasLauncherMarkers(program)) continue;

    std::vector<std::string> appNames;
    const std::string target = removalTarget(program);
    // Only a bundle gives a name to look for. When the installer's folder or a bare launcher is
    // the target, the list stays empty and no app is examined.
    if (target.ends_with(".app")) appNames.push_back(FileSystemUtils::fileName(target));
    files->addPath(target);
    agents->addPath(plist->plistPath());
    if (const auto watched = watchedPathOfRemovalAgent(*plist)) files->addPath(removalTarget(*watched));
    for (const auto& name : appNames) {
      const std::string appPath = places_.applicationRoot + (places_.applicationRoot.ends_with("/") ? "" : "/") + name;
      if (appCarriesMarkedLorwynExtension(appPath)) files->addPath(appPath);
    }
  }
  // The file removal goes first, and a removal without paths is left out, so a run without a hit
  // answers an empty list.
  if (files->hasPaths()) result.push_back(files);
  if (agents->hasPaths()) result.push_back(agents);
  return result;
}

}  // namespace valdrin::engine
