#pragma once
// Olvatch: removes the jobs whose program lies where the family keeps it and
// carries its code, and the family's small file at a fixed path (a larger
// file there is only reported).

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using OlvatchRemediator = dsl::BasicRemediator;

// Files up to this size are the family's; larger ones are only reported.
inline constexpr std::int64_t kOlvatchFileSizeBound = 32;

dsl::Remediations olvatchDeclarations();

class OlvatchPlugin : public ValdrinPluginProtocol {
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
  // The family's detection name, as its manifest names it.
  std::string name_ = "VORNE.OLVATCH.A";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 1;
};

}  // namespace valdrin
