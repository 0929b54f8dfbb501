#pragma once
// The one log line of a tool that could not be launched.

#include <string>

#include "framework/runtime/utilities/process_launch.h"

namespace valdrin::engine {

// "Unable to launch process: <path> [Error: <domain>]".
void logLaunchFailure(const std::string& launchPath, const ProcessLaunchError& error);

}  // namespace valdrin::engine
