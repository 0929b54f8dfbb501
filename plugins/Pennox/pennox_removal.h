#pragma once
// What the three Pennox classes share while they look at and remove one
// installation: kind tests through the file API, the purge of the daemons
// that run the variant's executable, and deletions through the file API's
// deleteItem(), which removes a link as a link and never follows one.
//
// Purging a daemon deletes its executable, which is also one of the paths
// the variant deletes afterwards. The removal remembers what its purges
// deleted, so that such a path counts as removed when its own turn comes
// (and a second daemon of the same executable is unloaded and its job file
// removed without deleting the executable again); any other failure, a path
// that is missing without this removal having deleted it included, still
// throws.
//
// Below it, the steps every class's run shares: reading a naming list,
// taking an installation name from it, reporting, and the failure scope of
// one variant's removal.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/files/path/path_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/values/value.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

class PennoxRemoval {
 public:
  explicit PennoxRemoval(ValdrinPluginAPIPath& files) : files_(files) {}

  // A regular file (or a link to one) / a directory (or a link to one), as
  // the file API's asFile() and asDirectory() answer.
  bool isRegularFile(const std::string& path) const;
  bool isDirectory(const std::string& path) const;
  // Nothing at all lies at the path, not even a dangling link (a path too
  // long for the file system is one where nothing can lie).
  static bool isGone(const std::string& path);
  // Whether every path of the list is gone.
  static bool allGone(const std::vector<std::string>& paths);

  // Purges, in order, each daemon whose executable path is exactly that of
  // `executable` (as the file API writes it); a daemon whose job names no
  // executable is passed over. The first purge that throws ends it.
  void purgeDaemonsRunning(const ValdrinPluginServioAPIProtocol::Jobs& daemons, const std::string& executable);

  // Deletes the item at the path, unless a purge of this removal deleted it
  // and nothing has taken its place since.
  void remove(const std::string& path);

 private:
  bool removedHere(const std::string& entryPath) const;

  ValdrinPluginAPIPath& files_;
  std::set<std::string> removedByPurge_;
};

// The text under `key`, nothing when it is absent or no text.
std::optional<std::string> textValue(const vorne::Dictionary& dictionary, const std::string& key);

// The name under `key` when it is a text that may be joined into a path;
// nothing when it is absent or no text, and nothing with one log line
// (notice, private) when it is a text that is no usable installation name.
std::optional<std::string> installationName(FramePlugin& plugin, const vorne::Dictionary& dictionary,
                                            const std::string& key);

// The naming list at `path` as a dictionary, for a run as root. Nothing, and
// one report, when the run is not root's or nothing lies at the path (20
// "Plist doesn't exist. No threat detected.") or when the list is no readable
// dictionary (Fail, 1, with `unreadable`).
std::optional<vorne::Dictionary> namingList(FramePlugin& plugin, VDAPIHelpersProtocol& api, const std::string& path,
                                            const std::string& unreadable);

// Reports `code` with `text` to the plugin's collator.
void reportStatus(FramePlugin& plugin, ValdrinPluginCompletionStatus::Code code, const std::string& text);

// One variant's removal steps as one failure scope: an error thrown by any
// step skips the rest, is logged as the warning "Failed to remediate
// threat." (private) and reported as FailedToRemediate (24) "Failed to
// remediate threat: " + its text.
void removeInOneScope(FramePlugin& plugin, const std::function<void()>& steps);

}  // namespace valdrin
