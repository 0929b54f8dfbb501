/*
 * Takes candidate jobs and searches the folder of each job's program for a file with the loader
 * markers, so the program itself need not be the loader. Jobs with a hit fill a shared agent and
 * file removal, returned only if something was found.
 */
#include "engine/families/HaskeretFamilyC/haskeret_family_c.h"

#include "engine/families/HaskeretFamilyA/haskeret_family.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::engine {

HaskeretFamilyC::HaskeretFamilyC(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.Haskeret.C"); }

RemediationList HaskeretFamilyC::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  bool found = false;
  const auto examine = [&](const Plist& job, const std::vector<std::string>& arguments, const std::string& brand) {
    const auto loader = haskeret::findFileInProgramFolder(familyName(), parentPath(arguments.front()),
                                                          haskeret::loaderMarkers(), haskeret::kContentSizeLimit);
    // Without a loader the job stays, however well its arguments and keys fit.
    if (!loader) return;
    agents->addPath(job.plistPath());
    files->addPath(*loader);
    // A root run leaves the brand's folder out even when the brand is known.
    if (!brand.empty() && !isRoot()) files->addPath(haskeret::brandFolder(brand));
    files->addPath(haskeret::updaterFolder(isRoot()));
    found = true;
  };
  haskeret::forEachBrandedJob(jobsWith(haskeret::jobArguments(), haskeret::jobKeys()), examine);
  if (!found) return {};
  return {agents, files};
}

}  // namespace valdrin::engine
