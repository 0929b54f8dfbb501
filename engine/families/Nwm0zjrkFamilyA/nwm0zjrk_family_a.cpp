/*
 * Reports the agent and its program only when the plist, its first argument and the program's
 * contents all agree; the tests run in that order, and the first that fails ends the check with an
 * empty list.
 */
#include "engine/families/Nwm0zjrkFamilyA/nwm0zjrk_family_a.h"

#include "engine/families/job_arguments/job_arguments.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

Nwm0zjrkFamilyA::Nwm0zjrkFamilyA(bool isRoot) : Nwm0zjrkFamilyA(isRoot, Nwm0zjrkPaths{}) {}

Nwm0zjrkFamilyA::Nwm0zjrkFamilyA(bool isRoot, Nwm0zjrkPaths paths)
    : FileAndAgentFamily(isRoot), plistPath_(std::move(paths.plistPath)), binaryPath_(tildeExpanded(paths.binaryPath)) {
  setFamilyName("UVQ.Nwm0zjrk.A");
}

RemediationList Nwm0zjrkFamilyA::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  if (isRoot()) return {};
  if (!FileSystemUtils::fileExists(plistPath_)) return {};
  const auto arguments = jobProgramArguments(plistPath_, familyName());
  // Compared as exact text with the path expanded in the constructor. Calling front() on an empty
  // list is undefined, so the emptiness test has to come first.
  if (!arguments || arguments->empty() || arguments->front() != binaryPath_) return {};
  const FileSystemUtils::PatternList markers(kNwm0zjrkMarkers.begin(), kNwm0zjrkMarkers.end());
  if (!FileSystemUtils::fileContainsAll(binaryPath_, markers, 0, kProgramReadLimit)) return {};
  agents->addPath(plistPath_);
  files->addPath(binaryPath_);
  return {agents, files};
}

}  // namespace valdrin::engine
