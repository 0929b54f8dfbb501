#pragma once
// Elmquar: ends the family's processes (known cdhashes, known names not
// signed by the platform's maker) and deletes their executables, reports the
// named ones that are not notarised, and deletes its encoded payload files
// and the marked executables it drops into a few folders and the temporary
// folder. Everything it looks for comes from its scrambled table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

class ElmquarPlugin : public FramePlugin {
 public:
  ElmquarPlugin() : FramePlugin("Elmquar", 1) {}
  using ElmquarRemediator = dsl::BasicRemediator;

  // Remediates elmquarDeclarations(); its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

namespace elmquar {

// The table's lists, in table order; a missing entry stops the process.
std::vector<std::string> processNames();
std::vector<std::string> cdhashes();
// Tilde-expanded.
std::vector<std::string> suspiciousFilePaths();
// Tilde-expanded, then the process's temporary folder when the platform
// names one.
std::vector<std::string> searchDirectories();

// The two rules, each compiled once on first use; a rule that does not
// compile stops the process.
const std::shared_ptr<YaraMatcherProtocol>& elmquarRule1();
const std::shared_ptr<YaraMatcherProtocol>& elmquarRule2();
dsl::FileConditions elmquarRule1Conditions();
dsl::FileConditions elmquarRule2Conditions();

// The plugin's declarations, built now (the search folders are listed now).
dsl::Remediations elmquarDeclarations();

}  // namespace elmquar
}  // namespace valdrin
