#pragma once
// For benchmarks that must see a Vorne machine's own folders, users or
// installed system: started on the host, they run themselves again in a
// fresh machine.

#include <string>
#include <vector>

namespace valdrin::bench {

// Runs this program again, with its arguments, as root in a fresh Vorne
// machine made by `sandbox` with `options` (e.g. "--layer", a staged
// install). Does not return when the machine starts; otherwise says why on
// standard error and answers 1 (not root, or the sandbox cannot be run).
int restartInVorneMachine(int argc, char** argv, const std::string& sandbox, const std::vector<std::string>& options);

}  // namespace valdrin::bench
