/*
 * Reports running programs whose executable holds a byte pattern. The root check descrambles the
 * pattern, walks the process snapshot and submits a detection for each file that contains it.
 * Tests can replace both the pattern and the process list, which are virtual.
 */
#include "engine/families/Familyc894981/familyc894981.h"

#include <string>

#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/families/Familyc894981/process_pattern_bytes.h"
#include "engine/utilities/descrambler/descramble.h"
#include "engine/utilities/matching/streamed_match.h"
#include "engine/utilities/paths/file_listing.h"

namespace valdrin::engine {

Familyc894981::Familyc894981(bool isRoot) : FileAndAgentFamily(isRoot) { setFamilyName("VORNE.c894981"); }

vorne::Data Familyc894981::processPattern() const {
  const auto scrambled = c894981_bytes::processPattern();
  return {scrambled.begin(), scrambled.end()};
}

std::vector<std::shared_ptr<ZNKProcessInfo>> Familyc894981::processes() const {
  return ZNKProcessInfoCollector::shared().processes;
}

RemediationList Familyc894981::primaryCheck() {
  if (!isRoot()) return {};
  // Descrambled before the loop, so all the files are searched for the same plain bytes.
  const FileSystemUtils::PatternList pattern{vorne::Value(descrambleBytes(processPattern()))};
  for (const auto& process : processes()) {
    const std::string& path = process->executablePath;
    // Executables can be of any size: the file is read in pieces, and no
    // further than the pattern's first occurrence.
    if (!FileSystemUtils::fileExists(path) ||
        !fileContainsAllStreamed(path, pattern, FileSystemUtils::kAnyFileSize))
      continue;
    // Submitted per process, not per file: two processes running one executable lead to two
    // submissions.
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        path, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  }
  return {};
}

}  // namespace valdrin::engine
