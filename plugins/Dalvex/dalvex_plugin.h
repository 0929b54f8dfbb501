#pragma once
// Dalvex: removes service jobs whose executable is an unnotarised program
// carrying its rule's marker, with their certificate files, the marked
// programs beside them and a proxy pointing to this machine on port 8080;
// kills marked, unnotarised processes in the usual hiding places; removes
// the marked programs the root crontab starts.

#include <cstdint>
#include <string>

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {

class DalvexPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  VDPluginStatusCollator& statusReports() { return statusReports_; }

  // The declarations run once; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "DALVEX";
  std::uint64_t version_ = 6;
  VDPluginStatusCollator statusReports_;
};

}  // namespace valdrin
