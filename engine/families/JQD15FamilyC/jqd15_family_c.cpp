/*
 * Walks the job plists and stops at the first whose lone argument passes the marker text test and
 * then the costlier search of the file it names, so that a program's bytes are read only for jobs
 * already singled out by text.
 */
#include "engine/families/JQD15FamilyC/jqd15_family_c.h"

namespace valdrin::engine {
namespace {

constexpr const char* kLaterAgentMarker = "com.orvel.lateragent";

}  // namespace

JQD15FamilyC::JQD15FamilyC(bool isRoot, JobPlistQuery jobs) : FileAndAgentFamily(isRoot), jobs_(std::move(jobs)) {
  setFamilyName("UVQ.JQD15.C");
}

RemediationList JQD15FamilyC::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  for (const auto& plist : jobs_(jqd15JobKeys())) {
    const auto program = soleProgramArgument(*plist);
    if (!program || program->find(kLaterAgentMarker) == std::string::npos) continue;
    if (!FileSystemUtils::fileContainsAll(*program, jqd15FamilyCSignatures(), 0, kProgramReadLimit)) continue;
    // Filled only after both tests pass, so neither removal is ever returned empty.
    agents->addPath(plist->plistPath());
    files->addPath(*program);
    return {agents, files};
  }
  return {};
}

}  // namespace valdrin::engine
