/*
 * Turns a path and an action text into one tracer record of two pairs.
 */
#include "engine/core/logging/file_action_log.h"

#include "engine/core/logging/engine_log.h"
#include "engine/core/logging/tracer_domains.h"
#include "engine/utilities/paths/file_listing.h"

namespace valdrin::engine {

void logFileAction(const std::string& path, std::string_view status) noexcept {
  try {
    writeTracerRecord(kTracerFileActionDomain,
                      {kTracerFileNameKey, FileSystemUtils::fileName(path), kTracerFileStatusKey, std::string(status)});
  } catch (...) {
    // Building the strings can throw when memory runs out; leaving this noexcept function that way
    // would end the process.
    debugLog("Dropped a message-tracer record of a file action");
  }
}

}  // namespace valdrin::engine
