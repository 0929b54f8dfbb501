#include "framework/runtime/utilities/vnode_aging.h"

namespace valdrin {

void setVnodeRapidAgingState(bool /*enabled*/) {}

}  // namespace valdrin
