#pragma once
// The kernel's vnode rapid-aging policy for the calling process.

namespace valdrin {

// Asks the kernel to age the vnodes this process touches quickly (enabled)
// or normally, so a scan does not push the machine's working set out of the
// name cache. This kernel has no such policy and its page cache needs no
// hint: the call succeeds and does nothing, so it never logs a failure.
void setVnodeRapidAgingState(bool enabled);

}  // namespace valdrin
