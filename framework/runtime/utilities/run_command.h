#pragma once
// Running a system tool and capturing what it prints.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/utilities/process_launch.h"

namespace valdrin {

struct CommandResult {
  std::vector<std::string> output;  // standard output split at every "\n"
  std::vector<std::string> error;   // standard error split the same way
  std::int32_t status = -1;         // exit code; the signal number when a signal ended it
};

// At most this many bytes of each stream are kept; the rest is read and
// dropped so that the command never stalls on a full pipe.
inline constexpr std::size_t kCommandOutputLimit = 16 * 1024 * 1024;

// Both streams of a launched command as the bytes it wrote, and its status
// as waitUntilExit gives it.
struct CapturedOutput {
  std::string output;
  std::string error;
  std::int32_t status = -1;
  bool timedOut = false;  // still running at the time limit, and killed
};

// Launches `command` with its standard output and standard error on two
// pipes of their own (whatever else was set on it stays), reads both at once
// so that a full pipe never stalls the command, and waits for it. At most
// `outputLimit` bytes of each stream are kept. Once the command has exited,
// what it left in the pipes is read and the pipes are closed: a background
// process it started that still holds them does not keep the caller waiting.
// With a `timeLimit`, a command still running that long after its launch is
// killed (SIGKILL, so its status is 9) and the answer says it timed out: a
// tool that hangs cannot hold its caller for ever.
// Throws ProcessLaunchError when the command cannot be launched.
CapturedOutput launchCapturingOutput(VDLaunchProcess& command, std::size_t outputLimit = kCommandOutputLimit,
                                     std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// Runs the executable at `path` with `arguments` (no shell), with exactly the
// environment LC_CTYPE=C, LC_ALL="", LANG="", default signal actions and no
// descriptors but the two pipes and standard input, and waits for it.
//
// No file at `path`, or a launch that fails, gives ([], [], -1). Otherwise each
// stream is decoded as UTF-8 (invalid bytes become U+FFFD) and split at every
// "\n", so output ending in a line feed has an empty last line and no output
// at all is one empty line.
//
// Once the command has exited, what it left in the pipes is read and the
// pipes are closed: a background process it started that still holds them
// does not keep the caller waiting.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::size_t outputLimit = kCommandOutputLimit);

}  // namespace valdrin
