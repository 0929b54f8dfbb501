#include "engine/utilities/system_switches/system_utilities.h"

#include "framework/runtime/utilities/vnode_aging.h"

namespace valdrin::engine::SystemUtilities {

// The framework's plugins flip the same per-process switch around their run.
void setRapidAging(bool on) { setVnodeRapidAgingState(on); }

}  // namespace valdrin::engine::SystemUtilities
