/*
 * Finds an installation without a naming list, by looking for a property list whose file name
 * carries the key marker. The key cut from that name is checked, then joined into the four paths
 * of the installation. All four must exist and the property list must hold a certain field before
 * anything is deleted. An unmet condition ends the run as NoThreatDetected, where the other
 * variants report Fail for missing files.
 */
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "framework/files/path/bundle_object.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/posix/unique_fd.h"
#include "plugins/Pennox/pennox_plugins.h"
#include "plugins/Pennox/pennox_removal.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

struct DirCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// The names in the folder, one level, in the order the file system lists
// them; nothing when it cannot be listed.
std::optional<std::vector<std::string>> listedNames(const std::string& folder) {
  vorne::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // On success the stream takes over the descriptor, so fd must release it afterwards or it would
  // be closed twice. If fdopendir fails, fd still owns the descriptor and closes it on return.
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd.get()));
  if (!stream) return std::nullopt;
  fd.release();  // the stream closes it
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

std::string removingAll(std::string text, const std::string& part) {
  // An empty part would be found at the same position forever, and the loop would not end.
  if (part.empty()) return text;
  // The search resumes at the point of erasure and does not look back, so text joined by an
  // erasure can survive: removing "com." from "ccom.om." leaves "com.".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

// Returns the matching file's name and its key, both empty when the folder cannot be listed,
// nothing matches or recursion is asked for. Entries of excluding are full paths, not bare names.
PennoxKeyFile PennoxDPlugin::findKeyFile(const std::string& inDirectory, const std::string& prefix,
                                         const std::string& suffix, const std::vector<std::string>& excluding,
                                         bool recursive) {
  if (recursive) {
    logger().warning("Recursing for key files is not supported", false);
    return {};
  }
  const auto names = listedNames(inDirectory);
  if (!names) return {};
  const auto ending = layout_.keyMarker + ".plist";
  PennoxKeyFile found;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix) || !name.ends_with(ending)) continue;
    if (std::find(excluding.begin(), excluding.end(), inDirectory + "/" + name) != excluding.end()) continue;
    // Each match replaces the one before, so the last one listed wins. With M for the marker,
    // "com.abcM.plist" gives the key "abcM": the marker stays in the key.
    found = {name, removingAll(removingAll(name, prefix), suffix)};
  }
  return found;
}

ValdrinPluginCompletionStatus PennoxDPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol& api,
                                                 const std::optional<vorne::Dictionary>&) {
  const auto files = api.file();
  if (!api.isRoot() || !files->getEntry(layout_.plistFolder)->exists()) {
    reportStatus(*this, Code::NoThreatDetected, "Not root user and cannot find the folder.");
    return statusReports_.finalStatus();
  }
  const auto [fileName, key] = findKeyFile(layout_.plistFolder, "com.", ".plist", {}, false);
  const auto stop = [&](const std::string& text) {
    reportStatus(*this, Code::NoThreatDetected, text);
    return statusReports_.finalStatus();
  };
  if (fileName.empty()) return stop("Can't find the plist file");
  if (key.empty()) return stop("Key file doesn't exist.");
  // This must precede the path building below, because the key becomes part of paths that are
  // deleted.
  if (!isUsableInstallationName(key)) {
    logger().notice("The key taken from a property list's name is no usable installation name; passed over.", false);
    return stop("Key file doesn't exist.");
  }
  if (!key.ends_with(layout_.keyMarker)) return stop("Key file doesn't have the string we are looking for.");

  // The path is rebuilt from the key, not taken from fileName. A name with a second "com." inside
  // loses both, so d1 then names a different file, which has to pass the checks itself.
  const auto d1 = layout_.plistFolder + "com." + key + ".plist";
  const auto d2 = layout_.daemonExecutable(key, ".plist");
  const auto d3 = layout_.familyFolder(key);
  const auto d4 = layout_.extraFilePrefix + key + layout_.extraFileSuffix;
  PennoxRemoval removal(*files);
  if (!removal.isDirectory(d3) || !removal.isRegularFile(d4) || !removal.isRegularFile(d1) ||
      !removal.isRegularFile(d2)) {
    return stop("File doesn't exist.");
  }
  // The content is the last condition, and it has to be read before the removal, which deletes d1.
  const auto preferences = readPropertyListDictionary(d1);
  if (!preferences) return stop("Cannot get content of the preference pilst");
  if (!textValue(*preferences, "dist_channel_id")) {
    return stop("The plist doesn't include the field we are looking for.");
  }
  reportStatus(*this, Code::ThreatDetected, "Found infection.");
  removeInOneScope(*this, [&] {
    const auto daemons = api.servio()->getLaunchDaemons();
    logger().notice("Found the infection.", false);
    removal.purgeDaemonsRunning(daemons, d2);
    removal.remove(d3);
    removal.remove(d4);
    removal.remove(d1);
    removal.remove(d2);
    reportStatus(*this, Code::ThreatRemediated, "Remediate the infection.");
  });
  return stop("Didn't find the related filename");
}

}  // namespace valdrin
