#include "engine/core/selvik/heuristics.h"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "engine/core/selvik/team_digests.h"
#include "engine/utilities/codesig/code_signature_info.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/hashes/hashes.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/procinfo/process_kernel_info.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"

namespace valdrin::engine {
namespace {

void submitDetection(const vorne::FileURL& url, const char* family, ZNKReportingManager& manager) {
  // An absent report is handed on too: the manager notes that it got none.
  manager.submitReport(ZNKEventReport::makeReport(url, std::string(eventTypeDetection),
                                                  std::string(eventStatusDetected), family));
}

// Whether the file now at the recorded path is not the one the process runs.
// The picture keeps the path only, so while the process still runs (same pid
// and start time) its running image is compared with the file by device and
// inode; a process that has ended can only be judged by its path.
bool replacedSinceThePicture(const ZNKProcessInfo& process, const struct stat& file) {
  const auto record = bsdInfo(process.pid);
  if (!record || std::chrono::sys_seconds{std::chrono::seconds{record->pbi_start_tvsec}} != process.startTime) {
    return false;
  }
  struct stat image {};
  if (::stat(("/proc/" + std::to_string(process.pid) + "/exe").c_str(), &image) != 0) return false;
  return image.st_dev != file.st_dev || image.st_ino != file.st_ino;
}

void checkProcess(const ZNKProcessInfo& process, ZNKReportingManager& manager) {
  if (process.isKDWTrusted) return;
  const std::string& path = process.executablePath;
  if (!FileSystemUtils::fileExists(path)) return;
  // Only a regular file is read, opened without waiting: a FIFO now at the
  // path cannot stall the check.
  const auto opened = reading::openRegularFile(path);
  if (!opened || replacedSinceThePicture(process, opened->status)) return;
  const auto url = vorne::FileURL::fromPath(path);
  if (!url) return;
  // The summary carries the maker check (isOrvelSigned), made once.
  const auto summary = CodeSignatureInfo::make(*url, false);
  if (!summary || summary->isOrvelSigned || !summary->teamIdentifier) return;
  if (isListedTeamDigest(sha256Hex(*summary->teamIdentifier))) {
    submitDetection(*url, kSelvikHeuristicBFamily, manager);
  }
}

}  // namespace

void runSelvikHeuristicA() { runSelvikHeuristicA(SelvikBundleInfoCache::shared(), ZNKReportingManager::shared()); }

void runSelvikHeuristicA(SelvikBundleInfoCache& cache, ZNKReportingManager& manager) {
  for (const auto& digest : selvikTeamIdentifierHashes()) {
    for (const auto& entry : cache.bundleInfosMatchingHashedTeamIdentifier(digest)) {
      submitDetection(entry.url, kSelvikHeuristicAFamily, manager);
    }
  }
}

void runSelvikHeuristicB() {
  runSelvikHeuristicB(ZNKProcessInfoCollector::shared().processes, ZNKReportingManager::shared());
}

void runSelvikHeuristicB(const std::vector<std::shared_ptr<ZNKProcessInfo>>& processes,
                         ZNKReportingManager& manager) {
  const auto queue = vorne::DispatchQueue::concurrent(kSelvikHeuristicBQueueLabel, vorne::QualityOfService::Utility);
  vorne::DispatchGroup group;
  for (const auto& process : processes) {
    if (!process) continue;
    group.async(queue, [process, &manager] {
      // One process that cannot be checked (memory exhausted) is left out;
      // it must not end the run.
      try {
        checkProcess(*process, manager);
      } catch (const std::exception&) {
      }
    });
  }
  group.wait();
}

}  // namespace valdrin::engine
