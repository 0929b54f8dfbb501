/*
 * Looks at one fixed job file, chosen by whether the run is root, and reports it when its single
 * program argument matches that run's pattern. The job and the preference file are then always
 * named for removal. The program itself is named only if isDeletableProgramPath() accepts it, and
 * is otherwise logged.
 */
#include "engine/families/JQD15FamilyB/jqd15_family_b.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/core/logging/engine_log.h"
#include "engine/families/job_arguments/job_arguments.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "framework/runtime/utilities/regex.h"

namespace valdrin::engine {

JQD15FamilyB::JQD15FamilyB(bool isRoot) : JQD15FamilyB(isRoot, JQD15FamilyBPaths{}) {}

JQD15FamilyB::JQD15FamilyB(bool isRoot, JQD15FamilyBPaths paths)
    : FileAndAgentFamily(isRoot), paths_(std::move(paths)) {
  setFamilyName("UVQ.JQD15.B");
}

// The argument comes from the job file, so a pattern match alone does not decide what is deleted.
// lstat() does not follow a link at the end of the path, so a link is refused, as are folders and
// missing files.
bool isDeletableProgramPath(const std::string& argument) {
  if (!argument.starts_with('/')) return false;
  const auto parts = splitOnSlash(argument.substr(1));
  const bool plainParts = std::none_of(
      parts.begin(), parts.end(), [](const std::string& part) { return part.empty() || part == "." || part == ".."; });
  struct stat status {};
  return plainParts && ::lstat(argument.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

RemediationList JQD15FamilyB::secondaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  const std::string& plist = isRoot() ? paths_.rootPlistPath : paths_.userPlistPath;
  const std::string& pattern = isRoot() ? rootPathMatchString_ : userPathMatchString_;
  const std::string& preferenceFile = isRoot() ? paths_.rootPreferenceFile : paths_.userPreferenceFile;

  if (!FileSystemUtils::fileExists(plist)) return {};
  const auto arguments = jobProgramArguments(plist, familyName());
  if (!arguments || arguments->size() != 1) return {};
  const std::string& program = arguments->front();
  // The pattern may match just a part of the argument, which is why the path is examined
  // separately below.
  if (!regexMatch(program, pattern, 0)) return {};

  agents->addPath(plist);
  if (isDeletableProgramPath(program)) {
    files->addPath(program);
  } else {
    logError(familyName(), "Not deleting the job's argument " + program +
                               ": it is no absolute path of a regular file without . or .. parts");
  }
  files->addPath(preferenceFile);
  return {agents, files};
}

}  // namespace valdrin::engine
