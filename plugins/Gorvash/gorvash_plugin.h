#pragma once
// Gorvash: removes one family's jobs and the large shell scripts it leaves
// in the system's temporary folder (gorvash_declarations.h).

#include <cstdint>
#include <string>

#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using GorvashRemediator = dsl::BasicRemediator;

class GorvashPlugin : public FramePlugin {
 public:
  GorvashPlugin() : FramePlugin("GORVASH", 5) {}

  // Finds the candidate scripts, then remediates; an error the executor
  // throws is one failure "Failed to remediate: ...". Its arguments are not
  // used: the machine is reached through VDAPI().
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
