/*
 * Goes through the jobs that have program arguments and narrows them by label, argument count and
 * program path before reading the program for the markers. A match is reported as three
 * detections, and the answer stays empty, so nothing is queued for removal. The job query and the
 * addition's path are injected, which lets the same check run over another folder.
 */
#include "engine/families/Family4c17832/family_4c17832.h"

#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine {

Family4c17832::Family4c17832(bool isRoot)
    : Family4c17832(
          isRoot,
          [](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
            return PlistStore::plists(arguments, keys);
          },
          kScriptingAddition) {}

Family4c17832::Family4c17832(bool isRoot, JobQuery jobs, std::string scriptingAddition)
    : FileAndAgentFamily(isRoot), jobs_(std::move(jobs)), scriptingAddition_(std::move(scriptingAddition)) {
  setFamilyName("UVQ.4c17832");
}

RemediationList Family4c17832::secondaryCheck() {
  const FileSystemUtils::PatternList markers(kMarkers.begin(), kMarkers.end());
  for (const auto& plist : jobs_({}, {"ProgramArguments"})) {
    const auto label = plist->value("Label");
    if (!label || !label->asString()) continue;
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (const FSUtils&) {
      // A plist whose arguments cannot be read is passed over, so it does not end the scan for the
      // remaining jobs.
      continue;
    }
    if (arguments.size() != 1 || *label->asString() != "unknown") continue;
    const std::string& program = arguments.front();
    // Matches anywhere in the path, folder names included.
    if (program.find("com.orvel") == std::string::npos) continue;
    if (!FileSystemUtils::fileContainsAll(program, markers, 0, kMaxProgramSize)) continue;
    // Submitted again for every matching job, so jobs sharing a program repeat its report.
    for (const auto& path : {plist->plistPath(), program, scriptingAddition_})
      ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
          path, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  }
  return {};
}

}  // namespace valdrin::engine
