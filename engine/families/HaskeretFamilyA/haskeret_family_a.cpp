/*
 * Looks for one job file per known brand and confirms it by two of its arguments. secondaryCheck
 * gathers the hits in two shared removal objects, one for jobs and one for application folders,
 * and returns both together; it only records paths. A job that cannot be read is logged and passed
 * over, so the remaining brands are still tried.
 */
#include "engine/families/HaskeretFamilyA/haskeret_family_a.h"

#include <algorithm>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/plist/fs_utils_error.h"
#include "engine/utilities/plist/plist_helpers.h"

namespace valdrin::engine {

HaskeretFamilyA::HaskeretFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) { setFamilyName("UVQ.Haskeret.A"); }

RemediationList HaskeretFamilyA::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  bool found = false;
  const std::string& folder = isRoot() ? rootPath : userPath;
  for (std::string_view brand : kHaskeretBrands) {
    const std::string jobName = "com." + std::string(brand) + ".agent.plist";
    // Only a job directly in the folder counts, not one in a subfolder.
    if (!FileSystemUtils::directoryContainsEntryNamed(folder, jobName)) continue;
    // Joined without a separator, so userPath and rootPath must end in a slash.
    const std::string jobPath = folder + jobName;
    std::vector<std::string> arguments;
    try {
      arguments = FileSystemUtils::programArguments(FileSystemUtils::loadPlist(jobPath));
    } catch (const FSUtils& failure) {
      logError(familyName(), failure.errorCase() == FSUtils::badPlistFormat       ? "Bad plist format"
                             : failure.errorCase() == FSUtils::noPlistProgramArgs ? "No plist ProgramArgs"
                                                                                  : "Unknown error reading plist");
      continue;
    } catch (...) {
      logError(familyName(), "Unknown error reading plist");
      continue;
    }
    const auto holds = [&arguments](const char* argument) {
      return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    if (holds("-guid") && holds("-source")) {
      agents->addPath(jobPath);
      // Recorded from the brand alone; whether the folder exists is not checked here.
      files->addPath("/Applications/" + std::string(brand));
      found = true;
    }
  }
  if (!found) return {};
  // Both objects cover all brands found, with the jobs ahead of the files.
  return {agents, files};
}

}  // namespace valdrin::engine
