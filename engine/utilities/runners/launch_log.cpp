/*
 * Writes one error line from the path and the error's domain; its code is left out.
 */
#include "engine/utilities/runners/launch_log.h"

#include "engine/core/logging/engine_log.h"

namespace valdrin::engine {

void logLaunchFailure(const std::string& launchPath, const ProcessLaunchError& error) {
  logError("Unable to launch process: " + launchPath + " [Error: " + error.domain() + "]");
}

}  // namespace valdrin::engine
