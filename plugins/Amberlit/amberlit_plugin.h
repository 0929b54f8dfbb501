#pragma once
// Amberlit: removes or reports browser app extensions whose executable or
// scripts carry its markers and, as root, files in suspicious, unnotarised
// application folders. It only declares what to remove; the remediation
// language's executor does the work.

#include <cstdint>
#include <optional>
#include <string>

#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using AmberlitRemediator = dsl::BasicRemediator;

class AmberlitPlugin : public FramePlugin {
 public:
  AmberlitPlugin() : FramePlugin("AMBERLIT", 7) {}

  // Runs the declarations through the executor; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
