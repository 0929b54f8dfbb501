#pragma once
// Dalvex: removes service jobs whose executable is an unnotarised program
// carrying its rule's marker, with their certificate files, the marked
// programs beside them and a proxy pointing to this machine on port 8080;
// kills marked, unnotarised processes in the usual hiding places; removes
// the marked programs the root crontab starts.

#include <cstdint>
#include <string>

#include "framework/runtime/collator/status_collator.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

class DalvexPlugin : public FramePlugin {
 public:
  DalvexPlugin() : FramePlugin("DALVEX", 6) {}

  // The declarations run once; the arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;
};

}  // namespace valdrin
