/*
 * Confirms one fixed user agent from its property list and answers what to remove. The
 * constructors set the paths; the primary check then goes from agent to program to helpers, and
 * the first failed step ends it with no removals. The check itself deletes nothing.
 */
#include "engine/families/ZollimerFamilyA/zollimer_family_a.h"

#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/families/job_arguments/job_arguments.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

ZollimerFamilyA::ZollimerFamilyA(bool isRoot)
    : ZollimerFamilyA(isRoot, "~", std::vector<std::string>(DROPPED_FILES.begin(), DROPPED_FILES.end())) {}

ZollimerFamilyA::ZollimerFamilyA(bool isRoot, const std::string& home, std::vector<std::string> droppedFiles)
    : FileAndAgentFamily(isRoot),
      launchAgentPath_(home + "/Library/LaunchAgents/com.client.client.plist"),
      binaryPath_(home + "/.client"),
      droppedFiles_(std::move(droppedFiles)) {
  setFamilyName("UVQ.Zollimer.A");
}

RemediationList ZollimerFamilyA::primaryCheck() {
  auto agents = std::make_shared<AgentRemoval>(familyName());
  auto files = std::make_shared<FileRemoval>(familyName());
  // Both exits come before the plist is read, so a root run or a home without the agent leaves no
  // error record.
  if (isRoot() || !FileSystemUtils::fileExists(launchAgentPath_)) return {};
  const auto arguments = jobProgramArguments(launchAgentPath_, familyName());
  if (!arguments) return {};
  if (arguments->size() != 1) {
    logError(familyName(), "Argument list is too long");
    return {};
  }
  const std::string& program = arguments->front();
  if (!FileSystemUtils::fileExists(program)) {
    logError(familyName(), "Binary " + FileSystemUtils::fileName(program) + " does not exist.");
    return {};
  }
  // Either side may start with "~", so both are expanded: for the home "/Users/avery", "~/.client"
  // and "/Users/avery/.client" count as the same program.
  if (tildeExpanded(program) != tildeExpanded(binaryPath_)) {
    logError(familyName(),
             "Binary " + FileSystemUtils::fileName(program) + " does not match expected name " + binaryPath_ + ".");
    return {};
  }
  files->addPath(program);
  agents->addPath(launchAgentPath_);
  // Helpers are listed only once the program is confirmed; an absent one is left out without an
  // error.
  for (const auto& dropped : droppedFiles_) {
    if (FileSystemUtils::fileExists(dropped)) files->addPath(dropped);
  }
  return {agents, files};
}

}  // namespace valdrin::engine
