#pragma once
// Ulmbrast: scans application archives with its rules: the archive in the
// resources of every registered application, then every archive the
// metadata index finds on the computer that belongs to the user the plugin
// runs as. A matching archive is reported once per matching rule and
// deleted; a registered application whose archive matched is deleted whole
// after it.

#include <memory>
#include <optional>
#include <string>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "platform/predicate/predicate.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// Held only (its header brings libyara's macros).
class YaraMatcherProtocol;

// The rules and the archive's file name, from the table.
const std::string& ulmbrastRuleText();
const std::string& ulmbrastArchiveName();

// The metadata query of the archives owned by `uid`.
vorne::Predicate ulmbrastArchivePredicate(uid_t uid);

class UlmbrastPlugin : public FramePlugin {
 public:
  // The table's rules, compiled through the process's hub.
  UlmbrastPlugin();
  // Other rules, compiled through another hub (tests).
  UlmbrastPlugin(VDAPIHelpersProtocol& hub, const std::string& rules);

  // Compiled when the object was made; none when the rules did not compile.
  const std::shared_ptr<YaraMatcherProtocol>& ulmbrastHitYara() const { return ulmbrastHitYara_; }
  void setUlmbrastHitYara(std::shared_ptr<YaraMatcherProtocol> matcher) { ulmbrastHitYara_ = std::move(matcher); }

  // Whether the file matched and was handed over for deletion.
  bool scanFile(const std::shared_ptr<VDPluginFileProtocol>& file);
  // The application's archive, and the application after a matching one.
  void checkBundle(const std::shared_ptr<VDPluginBundleProtocol>& bundle);

  // Without compiled rules the run ends at once with Fail (1) "Failed to
  // initialize plugin". Its arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  VDAPIHelpersProtocol& hub() const;
  void compile(const std::string& rules);

  VDAPIHelpersProtocol* hub_ = nullptr;
  std::shared_ptr<YaraMatcherProtocol> ulmbrastHitYara_;
};

}  // namespace valdrin
