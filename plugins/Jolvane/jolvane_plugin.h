#pragma once
// Jolvane: searches the application-support folder of the user it runs as
// for the family's files. Those its first expression finds are deleted when
// they match its rule and are at most 20 MiB long; those its second finds
// only have their metadata uploaded. The expressions and the rule come from
// its scrambled table.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

using JolvaneRemediator = dsl::BasicRemediator;

inline constexpr const char* kJolvaneSearchFolder = "~/Library/Application Support";
// Levels below the folder's own children that the searches reach.
inline constexpr std::int64_t kJolvaneSearchDepth = 3;
// The family's files are never larger; a larger file is left alone.
inline constexpr std::int64_t kJolvaneFileSizeBound = 20971520;

// The declarations, in order. The first call compiles the rule; a rule that
// does not compile stops the process.
dsl::Remediations jolvaneDeclarations();

class JolvanePlugin : public FramePlugin {
 public:
  JolvanePlugin() : FramePlugin("Jolvane", 1) {}

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
