#pragma once
// Marlobex: removes the Servio jobs whose executable has no trusted signature
// and a revoked one. The job is stopped, unloaded and its property list
// removed; the executable itself is left in place.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using MarlobexRemediator = dsl::BasicRemediator;

dsl::Remediations marlobexDeclarations();

class MarlobexPlugin : public FramePlugin {
 public:
  MarlobexPlugin() : FramePlugin("Marlobex", 1) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
