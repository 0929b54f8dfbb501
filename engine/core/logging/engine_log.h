#pragma once
// The removal engine's logging entries and the module-wide values the engine
// utilities read. Errors leave two traces: a message-tracer record for machine
// collection and a line in the general system log. Progress messages are
// discarded, so callers may pass any text at any time.

#include <string>
#include <string_view>

namespace valdrin::engine {

// A record in "com.orvel.znkv3.error" with "com.orvel.message.error" = message,
// then "err " + message in the general log. Never fails.
void logError(std::string_view message) noexcept;

// The same as logError.
void logErrorMessage(std::string_view message) noexcept;

// Discard their message: nothing is written anywhere.
void debugLog(std::string_view message) noexcept;
void verboseLog(std::string_view message) noexcept;

// "undefined": the permission text a file entry stores when none is given.
const std::string& defaultPermissionString();

// Whether the engine runs as root. The engine's entry sets it once at the
// start of a run, before any family runs; tests set it through the same setter.
bool runningAsRoot() noexcept;
void setRunningAsRoot(bool isRoot) noexcept;

}  // namespace valdrin::engine
