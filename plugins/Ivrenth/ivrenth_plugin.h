#pragma once
// Ivrenth: removes the family's file at a fixed place and the files a
// metadata query finds, each only when its content matches the family's
// rule, and whatever lies at two more fixed places. Everything it looks for
// comes from its scrambled table.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using IvrenthRemediator = dsl::BasicRemediator;

// The declarations, in order; tilde paths are the home of the user the
// plugin runs as. The first call compiles the rule and the query; either
// failing stops the process.
dsl::Remediations ivrenthDeclarations();

class IvrenthPlugin : public FramePlugin {
 public:
  IvrenthPlugin() : FramePlugin("Ivrenth", 2) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
