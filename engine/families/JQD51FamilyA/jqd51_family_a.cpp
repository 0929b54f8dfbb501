/*
 * Turns one agent into a removal of its plist and of the bundle when its first program argument
 * equals the expanded program path, and returns an empty list otherwise.
 */
#include "engine/families/JQD51FamilyA/jqd51_family_a.h"

#include "engine/families/job_arguments/job_arguments.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

JQD51FamilyA::JQD51FamilyA(bool isRoot) : JQD51FamilyA(isRoot, JQD51Paths{}) {}

JQD51FamilyA::JQD51FamilyA(bool isRoot, JQD51Paths paths) : FileAndAgentFamily(isRoot), paths_(std::move(paths)) {
  setFamilyName("UVQ.JQD51.A");
}

RemediationList JQD51FamilyA::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  if (isRoot()) return {};
  const std::string bundle = tildeExpanded(paths_.bundlePath);
  // A missing agent ends the check before jobProgramArguments() is called, so nothing is read or
  // logged for it.
  if (!FileSystemUtils::fileExists(paths_.plistPath)) return {};
  const auto arguments = jobProgramArguments(paths_.plistPath, familyName());
  // front() is undefined on an empty list, so the order of these tests matters.
  if (!arguments || arguments->empty() || arguments->front() != tildeExpanded(paths_.binaryPath)) return {};
  agents->addPath(paths_.plistPath);
  files->addPath(bundle);
  return {agents, files};
}

}  // namespace valdrin::engine
