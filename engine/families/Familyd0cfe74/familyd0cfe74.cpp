/*
 * Looks for jobs that start the family's starter, checks the starter's content, and submits
 * reports on the files found and on the network connections of the core's processes. The primary
 * check drives everything: it filters the jobs, reports the files in layout order, and hands over
 * to the socket reports right after the core file. Results leave through the shared reporting
 * manager, while the returned remediation list stays empty.
 */
#include "engine/families/Familyd0cfe74/familyd0cfe74.h"

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"

namespace valdrin::engine {
namespace {

void submitD0cfe74Report(const std::string& path, std::string eventType, std::string eventStatus,
                         const std::string& family) {
  ZNKReportingManager::shared().submitReport(
      ZNKEventReport::makeReport(path, std::move(eventType), std::move(eventStatus), family));
}

void reportDetection(const std::string& path, const std::string& family) {
  submitD0cfe74Report(path, std::string(eventTypeDetection), std::string(eventStatusDetected), family);
}

}  // namespace

Familyd0cfe74::Familyd0cfe74(bool isRoot) : Familyd0cfe74(isRoot, D0cfe74Layout{}) {}

Familyd0cfe74::Familyd0cfe74(bool isRoot, D0cfe74Layout layout) : JobQueryFamily(isRoot), layout_(std::move(layout)) {
  setFamilyName("VORNE.d0cfe74");
}

std::vector<std::shared_ptr<ZNKProcessInfo>> Familyd0cfe74::processesRunning(const std::string& executable) const {
  return ZNKProcessInfoCollector::shared().processesWithExecutablePath(executable);
}

// Called once the core file is known to exist, which the message for an empty process list relies
// on. That case goes to the error log and submits no report.
void Familyd0cfe74::reportCoreProcesses(const std::string& core) const {
  const auto processes = processesRunning(core);
  if (processes.empty()) {
    logError(familyName(), "Core payload found on disk; process not detected");
    return;
  }
  for (const auto& process : processes) {
    // Counts all sockets, including those skipped below: two connections and one listener are
    // logged as 3 but give two reports.
    logError(familyName(), "Found " + std::to_string(process->sockets.size()) + " sockets");
    // A socket without a peer (a listening one) names no connection.
    for (const auto& socket : process->sockets) {
      // Both values are optional and are dereferenced below, so a socket lacking either one must
      // be left out here.
      if (!socket.foreignAddress || !socket.foreignPort) continue;
      submitD0cfe74Report(core, familyName() + " socket detection",
                          *socket.foreignAddress + ":" + std::to_string(*socket.foreignPort), familyName());
    }
  }
}

RemediationList Familyd0cfe74::primaryCheck() {
  const FileSystemUtils::PatternList markers(kStarterMarkers.begin(), kStarterMarkers.end());
  // There is no early exit after a match, so two matching jobs would submit the same file reports
  // twice.
  for (const auto& job : jobsWith({}, {"ProgramArguments"})) {
    const auto label = job->value("Label");
    // A label may be absent or of another type, such as an integer; both must be ruled out before
    // the text is dereferenced below.
    if (!label || !label->asString()) continue;
    const auto arguments = programArgumentsOf(*job);
    // The order matters: the argument list must be present and not empty before front() is used,
    // and the starter is read last, after the cheap comparisons. Paths are compared as text, so
    // another spelling of the same file does not match.
    if (!arguments || *label->asString() != kJobLabel || arguments->empty() ||
        arguments->front() != layout_.starter ||
        !FileSystemUtils::fileContainsAll(layout_.starter, markers, 0, kMaxStarterSize))
      continue;
    reportDetection(layout_.starter, familyName());
    // Covers components 0 to 2. The core at index 3 is handled apart because its socket reports
    // must come before that of the last component.
    for (std::size_t i = 0; i < kCoreComponent; ++i) {
      if (FileSystemUtils::fileExists(layout_.components[i])) reportDetection(layout_.components[i], familyName());
    }
    const std::string& core = layout_.components[kCoreComponent];
    if (FileSystemUtils::fileExists(core)) {
      reportDetection(core, familyName());
      reportCoreProcesses(core);
    }
    const std::string& last = layout_.components[kCoreComponent + 1];
    if (FileSystemUtils::fileExists(last)) reportDetection(last, familyName());
  }
  return {};
}

}  // namespace valdrin::engine
