#pragma once
// Lumquist: removes the jobs whose program matches the family's rule,
// together with the application bundle whose main executable that program is.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using LumquistRemediator = dsl::BasicRemediator;

dsl::Remediations lumquistDeclarations();

class LumquistPlugin : public FramePlugin {
 public:
  LumquistPlugin() : FramePlugin("Lumquist", 1) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
