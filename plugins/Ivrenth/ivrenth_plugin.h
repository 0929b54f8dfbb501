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
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using IvrenthRemediator = dsl::BasicRemediator;

// The declarations, in order; tilde paths are the home of the user the
// plugin runs as. The first call compiles the rule and the query; either
// failing stops the process.
dsl::Remediations ivrenthDeclarations();

class IvrenthPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  VDPluginStatusCollator& statusReports() { return statusReports_; }
  void setStatusReports(VDPluginStatusCollator statusReports) { statusReports_ = std::move(statusReports); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "Ivrenth";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 2;
};

}  // namespace valdrin
