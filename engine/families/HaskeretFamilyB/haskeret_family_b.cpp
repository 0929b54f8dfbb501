/*
 * Judges the programs of candidate jobs by their content, as loader or as updater, and gathers
 * what belongs to them into one agent removal and one file removal. The callback in secondaryCheck
 * fills both while forEachBrandedJob supplies the job, its arguments and the brand; without a
 * match the result is empty.
 */
#include "engine/families/HaskeretFamilyB/haskeret_family_b.h"

#include "engine/families/HaskeretFamilyA/haskeret_family.h"

namespace valdrin::engine {
namespace {

// All four occur in the adware's updater.
const FileSystemUtils::PatternList& updaterSymbolMarkers() {
  static const FileSystemUtils::PatternList markers = {
      vorne::Value("StringsGetter"), vorne::Value("isHoursPassedFromLastUpdate"), vorne::Value("shouldPreformUpdate"),
      vorne::Value("decryptSingleCharacter")};
  return markers;
}

}  // namespace

HaskeretFamilyB::HaskeretFamilyB(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Haskeret.B"); }

RemediationList HaskeretFamilyB::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  bool found = false;
  const auto examine = [&](const Plist& job, const std::vector<std::string>& arguments, const std::string& brand) {
    const std::string& program = arguments.front();
    if (FileSystemUtils::fileContainsAll(program, haskeret::loaderMarkers(), 0, haskeret::kContentSizeLimit)) {
      found = true;
      agents->addPath(job.plistPath());
      files->addPath(program);
      // An empty brand means that no brand is known for this job, so no brand folder is listed.
      if (!brand.empty()) files->addPath(haskeret::brandFolder(brand));
      files->addPath(haskeret::updaterFolder(isRoot()));
    }
    // Tested apart from the loader: an updater alone costs its job and itself, but neither folder.
    if (FileSystemUtils::fileContainsAll(program, updaterSymbolMarkers(), 0, haskeret::kContentSizeLimit)) {
      found = true;
      agents->addPath(job.plistPath());
      files->addPath(program);
    }
  };
  haskeret::forEachBrandedJob(jobsWith(haskeret::jobArguments(), haskeret::jobKeys()), examine);
  if (!found) return {};
  return {agents, files};
}

}  // namespace valdrin::engine
