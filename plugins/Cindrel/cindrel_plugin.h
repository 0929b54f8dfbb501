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
#include "plugins/frame/frame_plugin.h"
#include "platform/values/file_url.h"

namespace valdrin {

// yara.h is kept out of this header: its macros clash with other headers.
class YaraMatcherProtocol;

class CindrelPlugin : public FramePlugin {
 public:
  // Compiles the rule through the hub's YARA API; a rule that does not
  // compile stops the process.
  CindrelPlugin();

  const std::shared_ptr<YaraMatcherProtocol>& cindrel_rule() const { return cindrelRule_; }

  // The per-user cache folder of the user the plugin runs as, or nothing
  // when the platform cannot name it.
  std::optional<vorne::FileURL> userCacheDirectory();

  // The searches, then the declarations run by the executor; the arguments
  // are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  const std::shared_ptr<YaraMatcherProtocol> cindrelRule_;
};

}  // namespace valdrin
