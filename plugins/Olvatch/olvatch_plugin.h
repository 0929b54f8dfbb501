#pragma once
// Olvatch: removes the jobs whose program lies where the family keeps it and
// carries its code, and the family's small file at a fixed path (a larger
// file there is only reported).

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using OlvatchRemediator = dsl::BasicRemediator;

// Files up to this size are the family's; larger ones are only reported.
inline constexpr std::int64_t kOlvatchFileSizeBound = 32;

dsl::Remediations olvatchDeclarations();

class OlvatchPlugin : public FramePlugin {
 public:
  // Named by the family's detection name, as its manifest names it.
  OlvatchPlugin() : FramePlugin("VORNE.OLVATCH.A", 1) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
