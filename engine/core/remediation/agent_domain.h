#pragma once
// Unloading a job plist from the domain that runs it.

#include <string>

namespace valdrin::engine {

// Unloads the job of the plist ("unload -w") through the Servio control tool;
// true when the tool was silent and succeeded.
bool unloadAgent(const std::string& plistPath);

}  // namespace valdrin::engine
