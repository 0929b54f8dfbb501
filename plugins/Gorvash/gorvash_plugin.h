#pragma once
// Gorvash: removes one family's jobs and the large shell scripts it leaves
// in the system's temporary folder (gorvash_declarations.h).

#include <cstdint>
#include <string>

#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using GorvashRemediator = dsl::BasicRemediator;

class GorvashPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  VDPluginStatusCollator& statusReports() { return statusReports_; }

  // Finds the candidate scripts, then remediates; an error the executor
  // throws is one failure "Failed to remediate: ...". Its arguments are not
  // used: the machine is reached through VDAPI().
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "GORVASH";
  std::uint64_t version_ = 5;
  VDPluginStatusCollator statusReports_;
};

}  // namespace valdrin
