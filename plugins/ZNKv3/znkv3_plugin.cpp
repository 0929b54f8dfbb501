/*
 * Runs the removal engine once through a replaceable function, passing on whether the process is
 * root, and answers with a fixed success text.
 */
#include "plugins/ZNKv3/znkv3_plugin.h"

#include <string>

#include "engine/core/run/removal_engine.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {

ZNKv3Plugin::ZNKv3Plugin() : ZNKv3Plugin(engine::runRemovalEngine) {}

ZNKv3Plugin::ZNKv3Plugin(Engine engine) : FramePlugin("ZNKv3", 1), engine_(std::move(engine)) {}

ValdrinPluginCompletionStatus ZNKv3Plugin::run(const vorne::UUID&, VDAPIHelpersProtocol& api,
                                               const std::optional<vorne::Dictionary>&) {
  const bool isRoot = api.isRoot();
  logger().trace(name() + " launching as " + (isRoot ? "root" : "agent"));
  // Nothing comes back from the engine; only an exception would keep the status below from being
  // returned.
  engine_(isRoot);
  return ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Success, kZNKv3CompletedText);
}

}  // namespace valdrin
