#pragma once
// Korbrisk: stops the running processes of one family, recognised by the
// code-directory hash of their signature, and deletes their executables.

#include <cstdint>
#include <string>

#include "dsl/builders/builders.h"
#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using KorbriskRemediator = dsl::BasicRemediator;

// One process declaration per hash of the table, in table order, each
// deleting the killed process's executable.
dsl::Remediations korbriskDeclarations();

class KorbriskPlugin : public ValdrinPluginProtocol {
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
  std::string name_ = "Korbrisk";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 1;
};

}  // namespace valdrin
