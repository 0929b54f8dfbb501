/*
 * Turns a variant's list of paths and daemons into deletions, with lookups and failures handled in
 * one place. The daemons' purge has to come before the deletions: it fills the set of purged
 * executables that the later deletions consult, and without an entry there a path that is already
 * missing goes to deleteItem(). The kind tests answer false on an error, while the purge and the
 * deletions throw, so they belong inside the failure scope that turns an exception into a log line
 * and a status.
 */
#include "plugins/Pennox/pennox_removal.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "framework/files/path/bundle_object.h"
#include "framework/files/path/path_protocols.h"
#include "framework/runtime/utilities/error_text.h"
#include "framework/system/servio/servio_error.h"
#include "plugins/Pennox/pennox_layout.h"

namespace valdrin {

// False also covers a lookup that threw, so it does not prove that the path is absent; isGone()
// answers that.
bool PennoxRemoval::isRegularFile(const std::string& path) const {
  try {
    return files_.getEntry(path)->asFile() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool PennoxRemoval::isDirectory(const std::string& path) const {
  try {
    return files_.getEntry(path)->asDirectory() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool PennoxRemoval::isGone(const std::string& path) {
  struct stat info {};
  // errno is read only once lstat() has failed. Another error, such as EACCES on a parent folder,
  // leaves the answer false: the item may still be there.
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG);
}

bool PennoxRemoval::allGone(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!isGone(path)) return false;
  }
  // An empty list counts as gone.
  return true;
}

bool PennoxRemoval::removedHere(const std::string& entryPath) const {
  // The set alone is not enough: an item put back at the path after the purge must still be
  // deleted.
  return removedByPurge_.contains(entryPath) && isGone(entryPath);
}

void PennoxRemoval::purgeDaemonsRunning(const ValdrinPluginServioAPIProtocol::Jobs& daemons,
                                        const std::string& executable) {
  // The same spelling serves the comparison below and the key in the set, which remove() looks up
  // through getPath() as well.
  const auto expected = files_.getEntry(executable)->getPath();
  for (const auto& daemon : daemons) {
    std::string path;
    try {
      path = daemon->executable()->getPath();
    } catch (const std::exception&) {
      continue;
    }
    if (path != expected) continue;
    // With two daemons of one executable, the first is purged and recorded, and the second takes
    // the shorter way below. Had the file come back in between, the second would be purged in
    // full.
    if (!removedHere(expected)) {
      daemon->purge();
      // Recorded only after purge() returned, so a purge that throws leaves no entry.
      removedByPurge_.insert(expected);
      continue;
    }
    // An earlier daemon's purge deleted the executable this one runs: the
    // rest of a purge, without the deletion that would now fail.
    try {
      daemon->unload();
    } catch (const VDServioError& error) {
      // A job that is not loaded still has a job file to remove; another unload error leaves
      // before removePlist().
      if (error.errorCase() != VDServioError::JobNotLoaded) throw;
    }
    daemon->removePlist();
  }
}

void PennoxRemoval::remove(const std::string& path) {
  const auto entry = files_.getEntry(path);
  if (removedHere(entry->getPath())) return;
  entry->deleteItem();
}

std::optional<std::string> textValue(const vorne::Dictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

std::optional<std::string> installationName(FramePlugin& plugin, const vorne::Dictionary& dictionary,
                                            const std::string& key) {
  auto name = textValue(dictionary, key);
  // A missing key or a value that is no text skips this test and returns nothing without a log
  // line.
  if (name && !isUsableInstallationName(*name)) {
    plugin.logger().notice("The value of \"" + key + "\" is no usable installation name; passed over.", false);
    return std::nullopt;
  }
  return name;
}

std::optional<vorne::Dictionary> namingList(FramePlugin& plugin, VDAPIHelpersProtocol& api, const std::string& path,
                                            const std::string& unreadable) {
  // Root is tested first, so no entry is looked up for another user.
  if (!api.isRoot() || !api.file()->getEntry(path)->exists()) {
    reportStatus(plugin, ValdrinPluginCompletionStatus::Code::NoThreatDetected,
                 "Plist doesn't exist. No threat detected.");
    return std::nullopt;
  }
  auto list = readPropertyListDictionary(path);
  if (!list) reportStatus(plugin, ValdrinPluginCompletionStatus::Code::Fail, unreadable);
  return list;
}

void reportStatus(FramePlugin& plugin, ValdrinPluginCompletionStatus::Code code, const std::string& text) {
  plugin.statusReports().report(ValdrinPluginCompletionStatus(code, text));
}

void removeInOneScope(FramePlugin& plugin, const std::function<void()>& steps) {
  try {
    // Steps finished before the error are not undone.
    steps();
  } catch (const std::exception& error) {
    plugin.logger().warning("Failed to remediate threat.", false);
    reportStatus(plugin, ValdrinPluginCompletionStatus::Code::FailedToRemediate,
                 "Failed to remediate threat: " + ErrorToString(error));
  }
}

}  // namespace valdrin
