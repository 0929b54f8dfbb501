#pragma once
// The kernel's vnode rapid-aging policy for the calling process.

namespace valdrin {

// Asks the kernel to age the vnodes this process touches quickly (enabled)
// or normally, so a scan does not push the machine's working set out of the
// name cache. The kernel's answer is a hint's answer: it is never acted on
// nor logged.
void setVnodeRapidAgingState(bool enabled);

}  // namespace valdrin
