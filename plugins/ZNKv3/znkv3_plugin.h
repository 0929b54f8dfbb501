#pragma once
// ZNKv3: hosts the older removal engine. Its work is one run of the engine,
// as root for the whole machine or as the user it runs as; what the engine
// found and did is told only by the engine's own records, reports and log
// lines, so the plugin always answers Success.

#include <functional>
#include <optional>

#include "plugins/frame/frame_plugin.h"

namespace valdrin {

inline constexpr const char* kZNKv3CompletedText = "ZNK completed";

class ZNKv3Plugin : public FramePlugin {
 public:
  // The engine's one run, given the root flag.
  using Engine = std::function<void(bool isRoot)>;

  // Runs the real engine.
  ZNKv3Plugin();
  // Runs `engine` instead, for tests.
  explicit ZNKv3Plugin(Engine engine);

  // Runs the engine once with the hub's root flag; Success "ZNK completed"
  // whatever it did. The pipeline and the parameters are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  Engine engine_;
};

}  // namespace valdrin
