/*
 * Searches the jobs that have both the Program and RunAtLoad keys for one with a single argument
 * that passes the folder and content tests. It returns at the first match with two removals, the
 * job's file and the program, or an empty list.
 */
#include "engine/families/GlovenarFamilyA/glovenar_family_a.h"

namespace valdrin::engine {

GlovenarFamilyA::GlovenarFamilyA(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Glovenar.A"); }

RemediationList GlovenarFamilyA::secondaryCheck() {
  static const FileSystemUtils::PatternList markers = {vorne::Value(std::string(kGlovenarPostBackPath)),
                                                       vorne::Value(std::string(kGlovenarHeaderBlock)),
                                                       vorne::Value(std::string(kGlovenarPostBackSymbol))};
  for (const auto& job : jobsWith({}, {"Program", "RunAtLoad"})) {
    const auto read = programArgumentsOf(*job);
    if (!read) continue;
    const std::vector<std::string>& arguments = *read;
    if (arguments.size() != 1) continue;
    const std::string& program = arguments.front();
    // A substring test, so the folder may lie at the root or below a home; letter case counts. It
    // runs before the file is read.
    if (program.find("/Library/Application Support") == std::string::npos) continue;
    if (!FileSystemUtils::fileContainsAll(program, markers, 0, kGlovenarProgramSizeLimit)) continue;
    auto agents = std::make_shared<AgentRemoval>(familyName());
    auto files = std::make_shared<FileRemoval>(familyName());
    agents->addPath(job->plistPath());
    files->addPath(program);
    return {agents, files};
  }
  return {};
}

}  // namespace valdrin::engine
