#pragma once
// Hollarn: reports the family's running processes and removes nothing. As
// root only: the processes whose code in memory matches its rule, then,
// report-only, the processes the platform's maker did not sign that have its
// four libraries loaded.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using HollarnScanner = dsl::BasicRemediator;

// The report-only process record by loaded libraries.
dsl::Remediations hollarnDeclarations();

class HollarnPlugin : public FramePlugin {
 public:
  HollarnPlugin() : FramePlugin("Hollarn", 1) {}

  // Reports each process whose code matches the rule to statusReports().
  void scanProcessMemory();

  // As root: the memory scan, then the declarations; the arguments are not
  // used. Otherwise nothing is looked at.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
