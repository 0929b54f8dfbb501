#include "framework/runtime/utilities/vnode_aging.h"

#include <cstdint>

#include "platform/process/process_info.h"

namespace valdrin {

void setVnodeRapidAgingState(bool enabled) {
  const std::int32_t value = enabled ? vorne::KERN_RAGE_PROC : vorne::KERN_UNRAGE_PROC;
  const int name[] = {vorne::CTL_KERN, vorne::KERN_RAGEVNODE};
  // Only a hint to the node cache: a refusal leaves the scan as it is.
  (void)vorne::sysctl(name, 2, nullptr, nullptr, &value, sizeof value);
}

}  // namespace valdrin
