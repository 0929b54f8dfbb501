/*
 * Walks the executable paths of its process source, by default the shared snapshot, and submits
 * one detection report for each path whose file exists, keeps within the size limit and holds all
 * the patterns. What is found leaves through the reporting manager, so the returned list stays
 * empty.
 */
#include "engine/families/Family7a30a2b/family7a30a2b.h"

#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "platform/values/file_url.h"

namespace valdrin::engine {
namespace {

std::vector<std::string> snapshotPaths() {
  std::vector<std::string> paths;
  // The snapshot may hold null entries; they are skipped before being dereferenced.
  for (const auto& process : ZNKProcessInfoCollector::shared().processes)
    if (process) paths.push_back(process->executablePath);
  return paths;
}

}  // namespace

Family7a30a2b::Family7a30a2b(bool isRoot) : Family7a30a2b(isRoot, snapshotPaths) {}

Family7a30a2b::Family7a30a2b(bool isRoot, ProcessPaths processes)
    : FileAndAgentFamily(isRoot), processes_(std::move(processes)) {
  setFamilyName("VORNE.7a30a2b");
}

RemediationList Family7a30a2b::primaryCheck() {
  if (isRoot()) return {};
  const FileSystemUtils::PatternList patterns(kPatterns.begin(), kPatterns.end());
  // Paths are not made unique: two processes of one program give two reports.
  for (const std::string& path : processes_()) {
    if (!FileSystemUtils::fileExists(path) || !FileSystemUtils::fileContainsAll(path, patterns, 0, kMaxFileSize))
      continue;
    // A path that gives no file URL is passed over without a report.
    const auto url = vorne::FileURL::fromPath(path);
    if (!url) continue;
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        *url, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  }
  return {};
}

}  // namespace valdrin::engine
