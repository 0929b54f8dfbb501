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
  std::string brand;
  bool found = false;
  for (const auto& job : jobsWith(haskeret::jobArguments(), haskeret::jobKeys())) {
    const auto read = programArgumentsOf(*job);
    if (!read) continue;
    const std::vector<std::string>& arguments = *read;
    haskeret::takeBrand(arguments, brand);
    if (arguments.size() <= 4) continue;
    const std::string& program = arguments.front();
    if (FileSystemUtils::fileContainsAll(program, haskeret::loaderMarkers(), 0, haskeret::kContentSizeLimit)) {
      found = true;
      agents->addPath(job->plistPath());
      files->addPath(program);
      if (!brand.empty()) files->addPath(haskeret::brandFolder(brand));
      files->addPath(haskeret::updaterFolder(isRoot()));
    }
    if (FileSystemUtils::fileContainsAll(program, updaterSymbolMarkers(), 0, haskeret::kContentSizeLimit)) {
      found = true;
      agents->addPath(job->plistPath());
      files->addPath(program);
    }
  }
  if (!found) return {};
  return {agents, files};
}

}  // namespace valdrin::engine
