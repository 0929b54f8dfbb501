#pragma once
// Sarnox: running as root, walks the launch agents of every local user. An
// agent whose executable matches its YARA rules is removed: the processes
// running that executable killed, the job unloaded (from the user's domain
// where it runs), the executable deleted while it is still the item that was
// scanned, and the plist deleted. An agent that does not match but whose
// plist value of one key, or failing that whose label, matches its
// expression is only reported as an analytics event.

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// What Sarnox looks for, from its table.
struct SarnoxDetection {
  std::string agentValueKey;  // the plist key whose value is tested
  std::string agentPattern;   // tested on that value, then on the label
  std::string ruleText;       // the YARA rules for the executables
};

// The table's texts, made once on first use.
const SarnoxDetection& sarnoxDetection();

class SarnoxPlugin : public FramePlugin {
 public:
  SarnoxPlugin() : FramePlugin("Sarnox", 6) {}

  // scan() through the process's hub, with the table's texts, over the
  // local users; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

  // The work over the agents of `users`, in order. Not root: 20 at once.
  // Rules that do not compile: code 1 "Failed to initialize plugin".
  ValdrinPluginCompletionStatus scan(VDAPIHelpersProtocol& hub, const SarnoxDetection& detection,
                                     const std::vector<std::string>& users);
};

}  // namespace valdrin
