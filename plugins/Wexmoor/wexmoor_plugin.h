#pragma once
// Wexmoor: running as root, looks at the launch agents whose executable path
// matches its expression and whose first argument names a file in a user's
// caches folder. That file is scanned with its YARA rules: on a match the
// file is deleted, the job's process killed, the job unloaded and its plist
// deleted; a file without a match is reported, with its job, as two
// analytics events.
//
// The caches folder is that of the user the agent belongs to: for an agent
// of a user's own LaunchAgents folder, that user's "Library/Caches"; for an
// agent of a system LaunchAgents folder, which the service manager runs for
// whichever user logs in, any account's. (Root's own caches alone would
// never hold what an agent run for a user writes.)

#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// What Wexmoor looks for, from its table.
struct WexmoorDetection {
  std::string executablePattern;  // tested on the path of an agent's executable
  std::string ruleText;           // the YARA rules for the file it runs
};

// The table's texts, made once on first use.
const WexmoorDetection& wexmoorDetection();

// The home folders whose caches an agent may write to.
struct WexmoorHomes {
  std::string own;                    // of the user the process runs as
  std::vector<std::string> accounts;  // every account's: the own first, then the local users'
};

// The machine's: the caller's home and the local users' homes.
WexmoorHomes machineHomes();

// The executable's path matches the expression (case-sensitive).
bool executablePathMatches(const VDPluginPathProtocol& executable, const std::string& pattern);

// The caches folders the job's file may lie in: those of the account whose
// "Library/LaunchAgents" holds its plist, every account's for a system
// LaunchAgents folder, the caller's own otherwise.
std::vector<std::string> cachesFoldersOf(const ValdrinServioDaemonAgentProtocol& job, const WexmoorHomes& homes);

// The file lies in one of the folders, by whole components. A path that is
// not absolute, or that has a "." or ".." component, lies in none: it could
// name a place outside while its text starts with a caches folder.
bool isInCaches(const VDPluginPathProtocol& file, const std::vector<std::string>& caches);

class WexmoorPlugin : public FramePlugin {
 public:
  WexmoorPlugin() : FramePlugin("Wexmoor", 1) {}

  // scan() through the process's hub with the table's texts and the
  // machine's homes; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

  // The work. Not root: 20 at once. Rules that do not compile, or agents
  // that cannot be listed: code 1 "Failed to initialize plugin".
  ValdrinPluginCompletionStatus scan(VDAPIHelpersProtocol& hub, const WexmoorDetection& detection,
                                     const WexmoorHomes& homes);
};

}  // namespace valdrin
