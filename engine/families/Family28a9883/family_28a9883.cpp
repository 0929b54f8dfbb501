/*
 * Walks the interval jobs, searches each two-argument job's program for the signatures, and
 * returns at the first match with the job's removal ahead of the program's.
 */
#include "engine/families/Family28a9883/family_28a9883.h"

#include <memory>

namespace valdrin::engine {

const FileSystemUtils::PatternList& Family28a9883::signatures() {
  static const FileSystemUtils::PatternList patterns(kSignatureTexts.begin(), kSignatureTexts.end());
  return patterns;
}

Family28a9883::Family28a9883(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.28a9883.A"); }

RemediationList Family28a9883::secondaryCheck() {
  auto agents = std::make_shared<AgentRemoval>(familyName());
  auto files = std::make_shared<FileRemoval>(familyName());
  for (const auto& job : jobsWith({}, {"ProgramArguments", "StartInterval"})) {
    const auto arguments = programArgumentsOf(*job);
    if (!arguments || arguments->size() != 2) continue;
    const std::string& program = arguments->front();
    // The size limit is exclusive: 299,999 bytes can match, 300,000 can't. A missing program or a
    // FIFO counts as no match.
    if (!FileSystemUtils::fileContainsAll(program, signatures(), 0, kMaxProgramSize)) continue;
    agents->addPath(job->plistPath());
    files->addPath(program);
    return {agents, files};
  }
  return {};
}

}  // namespace valdrin::engine
