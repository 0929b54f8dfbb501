#pragma once
// Amberlit: removes or reports browser app extensions whose executable or
// scripts carry its markers and, as root, files in suspicious, unnotarised
// application folders. It only declares what to remove; the remediation
// language's executor does the work.

#include <cstdint>
#include <optional>
#include <string>

#include "dsl/executor/remediator.h"
#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

using AmberlitRemediator = dsl::BasicRemediator;

class AmberlitPlugin : public ValdrinPluginProtocol {
 public:
  AmberlitPlugin() = default;

  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  VDPluginStatusCollator& statusReports() { return statusReports_; }

  // Runs the declarations through the executor; its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::uint64_t version_ = 7;
  std::string name_ = "AMBERLIT";
  VDPluginStatusCollator statusReports_;
};

}  // namespace valdrin
