#pragma once
// Kernel switches the engine flips around its run.

namespace valdrin::engine::SystemUtilities {

// Asks the kernel to age the file-system nodes this process touches rapidly
// (on) or normally (off), so the data a run reads leaves the node cache early.
// The kernel's answer is not acted on: the run goes on the same either way.
void setRapidAging(bool on);

}  // namespace valdrin::engine::SystemUtilities
