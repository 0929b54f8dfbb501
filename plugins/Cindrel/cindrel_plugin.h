#pragma once
// Cindrel: removes the jobs whose executable carries the family's rule, the
// family's files at fixed places, its file in the per-user cache folder, its
// configuration files found anywhere (each also reported as a path event)
// and files with its seven names anywhere that the platform's maker did not
// sign. Everything it looks for comes from its scrambled table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/plugin/plugin_protocol.h"
#include "platform/values/file_url.h"

namespace valdrin {

// yara.h is kept out of this header: its macros clash with other headers.
class YaraMatcherProtocol;

class CindrelPlugin : public ValdrinPluginProtocol {
 public:
  // Compiles the rule through the hub's YARA API; a rule that does not
  // compile stops the process.
  CindrelPlugin();

  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  VDPluginStatusCollator& statusReports() { return statusReports_; }
  void setStatusReports(VDPluginStatusCollator statusReports) { statusReports_ = std::move(statusReports); }
  std::uint64_t version() const override { return version_; }
  void setVersion(std::uint64_t version) { version_ = version; }
  const std::shared_ptr<YaraMatcherProtocol>& cindrel_rule() const { return cindrelRule_; }

  // The per-user cache folder of the user the plugin runs as, or nothing
  // when the platform cannot name it.
  std::optional<vorne::FileURL> userCacheDirectory();

  // The searches, then the declarations run by the executor; the arguments
  // are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  std::string name_ = "CINDREL";
  VDPluginStatusCollator statusReports_;
  std::uint64_t version_ = 2;
  const std::shared_ptr<YaraMatcherProtocol> cindrelRule_;
};

}  // namespace valdrin
