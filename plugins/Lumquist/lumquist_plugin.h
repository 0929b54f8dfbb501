#pragma once
// Lumquist: removes the jobs whose program matches the family's rule,
// together with the application bundle whose main executable that program is.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using LumquistRemediator = dsl::BasicRemediator;

dsl::Remediations lumquistDeclarations();

class LumquistPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  VDPluginStatusCollator& statusReports() { return statusReports_; }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }

  // Remediates the declarations; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "Lumquist";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 1;
};

}  // namespace valdrin
