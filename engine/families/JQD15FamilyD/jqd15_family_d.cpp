/*
 * Tests every job with a sole argument by counting the signatures in the file it names, and
 * gathers all hits in one pair of removals.
 */
#include "engine/families/JQD15FamilyD/jqd15_family_d.h"

namespace valdrin::engine {

JQD15FamilyD::JQD15FamilyD(bool isRoot, JobPlistQuery jobs) : FileAndAgentFamily(isRoot), jobs_(std::move(jobs)) {
  setFamilyName("UVQ.JQD15.D");
}

RemediationList JQD15FamilyD::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  RemediationList found;
  for (const auto& plist : jobs_(jqd15JobKeys())) {
    const auto program = soleProgramArgument(*plist);
    if (!program) continue;
    const auto count =
        FileSystemUtils::countOfPatternsFoundInFile(*program, jqd15FamilyDSignatures(), 0, kProgramReadLimit);
    // A count of 2 is passed over; 3 of the six is the least that counts.
    if (count <= kSignaturesNeededAbove) continue;
    agents->addPath(plist->plistPath());
    files->addPath(*program);
    // The same two pointers go in again for each hit: two matching jobs give four entries but
    // still two objects, each holding two paths.
    found.push_back(agents);
    found.push_back(files);
  }
  return found;
}

}  // namespace valdrin::engine
