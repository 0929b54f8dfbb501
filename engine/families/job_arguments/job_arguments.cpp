/*
 * Turns the exceptions of plist reading into one error record and an empty answer, so a family's
 * check can simply stop.
 */
#include "engine/families/job_arguments/job_arguments.h"

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/plist/plist_helpers.h"

namespace valdrin::engine {

const char* jobReadingMessage(FSUtils::Case failure) {
  switch (failure) {
    case FSUtils::badPlistFormat: return "Bad plist format";
    case FSUtils::noPlistProgramArgs: return "No plist ProgramArgs";
    default: return "Unknown error reading plist";
  }
}

std::optional<std::vector<std::string>> jobProgramArguments(const std::string& plistPath, const std::string& family) {
  try {
    // Loading and extraction share one try block: a file that cannot be parsed and one without an
    // argument list both arrive as FSUtils, told apart by their case.
    return FileSystemUtils::programArguments(FileSystemUtils::loadPlist(plistPath));
  } catch (const FSUtils& failure) {
    logError(family, jobReadingMessage(failure.errorCase()));
  } catch (...) {
    // Memory exhausted by a huge list, say: the job is left for another run.
    logError(family, "Unknown error reading plist");
  }
  return std::nullopt;
}

}  // namespace valdrin::engine
