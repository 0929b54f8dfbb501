#pragma once
// Putting the system's own packet-filter rules back in place of the
// malware's, through the machine's packet-filter control tool.

#include <optional>
#include <string>

namespace valdrin::engine::pennox {

// Whether the filter is enabled, as "-s info" tells ("Status: Enabled" or
// "Status: Disabled"); nothing when the tool fails or says neither.
std::optional<bool> packetFilterEnabled(const std::string& tool);

// Loads `rulesFile` with "-df" (the filter disabled and the rules loaded)
// and, when the filter was enabled before, enables it again: an owner's
// firewall must not stay off because malware was removed. True only when
// the load exited 0 with a silent error output and more than one output
// line, and the filter is known to be back in the state it was in.
bool reloadSystemRules(const std::string& tool, const std::string& rulesFile);

}  // namespace valdrin::engine::pennox
