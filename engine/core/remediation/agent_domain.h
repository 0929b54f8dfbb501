#pragma once
// Unloading a job plist from the domain that runs it. Servio runs an agent
// of a user's own LaunchAgents folder in that user's domain, so a root run
// that unloaded it from the system's (or the console user's) domain would
// leave it running.

#include <sys/types.h>

#include <optional>
#include <string>

namespace valdrin::engine {

// In a root run, the user whose home under "/Users/<name>/" holds the
// (tilde-expanded) plist, when that account exists and is not root; nothing
// for any other path and in a user's run.
std::optional<uid_t> agentUserDomain(const std::string& plistPath, bool isRoot);

// Unloads the job of the plist ("unload -w") through the Servio control tool
// in the domain agentUserDomain names, else the tool's own choice; true when
// the tool was silent and succeeded.
bool unloadAgent(const std::string& plistPath);

}  // namespace valdrin::engine
