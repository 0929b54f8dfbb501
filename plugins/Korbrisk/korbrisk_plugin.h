#pragma once
// Korbrisk: stops the running processes of one family, recognised by the
// code-directory hash of their signature, and deletes their executables.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using KorbriskRemediator = dsl::BasicRemediator;

// One process declaration per hash of the table, in table order, each
// deleting the killed process's executable.
dsl::Remediations korbriskDeclarations();

class KorbriskPlugin : public FramePlugin {
 public:
  KorbriskPlugin() : FramePlugin("Korbrisk", 1) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
