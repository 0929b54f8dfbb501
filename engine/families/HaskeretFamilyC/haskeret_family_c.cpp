#include "engine/families/HaskeretFamilyC/haskeret_family_c.h"

#include "engine/families/HaskeretFamilyA/haskeret_family.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

HaskeretFamilyC::HaskeretFamilyC(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Haskeret.C"); }

RemediationList HaskeretFamilyC::secondaryCheck() {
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
    const auto loader = haskeret::findFileInProgramFolder(familyName(), parentPath(arguments.front()),
                                                          haskeret::loaderMarkers(), haskeret::kContentSizeLimit);
    if (!loader) continue;
    agents->addPath(job->plistPath());
    files->addPath(*loader);
    if (!brand.empty() && !isRoot()) files->addPath(haskeret::brandFolder(brand));
    files->addPath(haskeret::updaterFolder(isRoot()));
    found = true;
  }
  if (!found) return {};
  return {agents, files};
}

}  // namespace valdrin::engine
