#pragma once
// Nesquar: takes an inventory of the launch agents of the user it runs as,
// the registered applications and the running non-platform processes, lets
// the checks pick candidates (inventory_checks.h), scans them with one
// compiled rule set (scanning_helpers.h) and turns each confirmed item into
// a finding: an agent's infected bundle (kill, unload, remove the plist,
// delete the bundle), an agent's payload executable (reported only), a
// payload process (kill, delete its executable), a payload bundle (kill its
// processes, delete it), a browser bundle whose executable became a script
// (restored, project_remediation.h) and, in a user's run, the files of the
// user's project folders (deleted, or repaired in place).

#include <optional>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "platform/values/value.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin::nesquar {

class NesquarPlugin : public FramePlugin {
 public:
  NesquarPlugin();

  // scan() through the process's hub; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
  // The whole run through `hub`: the collator's final status, or Fail (1)
  // "Failed to initialize plugin" when the rules or the browser table
  // cannot be loaded.
  ValdrinPluginCompletionStatus scan(VDAPIHelpersProtocol& hub);
};

}  // namespace valdrin::nesquar
