#include "plugins/Hollarn/hollarn_memory_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/system/memory/process_memory_api.h"
#include "framework/system/process/process.h"
#include "framework/system/process/process_api.h"
#include "platform/process/system_daemons.h"

namespace valdrin::hollarn {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

std::optional<std::string> nameOf(VDProcessProtocol& process) {
  try {
    return process.getName();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<VDPluginFileProtocol> executableOf(VDProcessProtocol& process) {
  try {
    return process.getExecutable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A check that fails counts as not notarised: the process is scanned.
bool isNotarised(VDPluginFileProtocol& executable) {
  try {
    return executable.isNotarized();
  } catch (const std::exception&) {
    return false;
  }
}

// The object at the path (links followed); none when it cannot be looked at.
std::optional<VDFileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return VDFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Only the system's own symbol daemon is passed by: a platform binary at the
// daemon's system path. Its name alone is anyone's to take.
bool isSystemSymbolDaemon(VDProcessProtocol& process, const std::optional<std::string>& name,
                          const std::shared_ptr<VDPluginFileProtocol>& executable) {
  if (name != vorne::kSymbolResolutionDaemonName || !executable ||
      executable->getPath() != vorne::kSymbolResolutionDaemonPath) {
    return false;
  }
  try {
    return process.isPlatformBinary();
  } catch (const std::exception&) {
    return false;
  }
}

// Code of the main executable, or code no file backs. The backing file is
// the executable when it is the same object (device and inode): a library
// that merely shares the executable's name is another file.
bool isScannedRegion(const VDPMemoryRegionViewProtocol& region, const std::optional<VDFileIdentity>& executable) {
  if (!region.regionType().starts_with(kCodeRegionTypePrefix)) return false;
  const auto file = region.file();
  if (!file) return true;
  return executable && identityOf(file->getPath()) == executable;
}

// What is left to read in this scan; its end is logged once, when something
// more was to be read.
struct ReadBudget {
  const std::uint64_t bytesPerScan;
  std::uint64_t bytesLeft = bytesPerScan;
  bool logged = false;

  bool spent(VDLogger& logger) {
    if (bytesLeft > 0) return false;
    if (!logged) logger.notice("Stopped the memory scan at " + std::to_string(bytesPerScan) + " bytes read", true);
    logged = true;
    return true;
  }
};

bool regionMatches(VDPMemoryRegionViewProtocol& region, const MatcherSource& matcher, ReadBudget& budget) {
  vorne::Data bytes;
  try {
    bytes = region.getMemory(std::min(kRegionReadLimit, budget.bytesLeft));
  } catch (const std::exception&) {
    return false;
  }
  budget.bytesLeft -= std::min<std::uint64_t>(bytes.size(), budget.bytesLeft);
  // Outside the try: a rule that does not compile stops the process.
  auto& rule = matcher();
  try {
    const auto result = rule.scan(std::span<const std::uint8_t>(bytes));
    return result && result->hasMatches();
  } catch (const std::exception&) {
    return false;
  }
}

void scanProcess(VDAPIHelpersProtocol& hub, const std::shared_ptr<VDProcessProtocol>& process,
                 const MatcherSource& matcher, VDPluginStatusCollator& reports, VDLogger& logger,
                 const ScanBounds& bounds, ReadBudget& budget) {
  const auto name = nameOf(*process);
  const auto executable = executableOf(*process);
  if (isSystemSymbolDaemon(*process, name, executable)) return;
  if (executable && isNotarised(*executable)) return;

  const auto pid = std::to_string(process->getPid());
  logger.debug("Fetching memory regions for " + pid + ": " + name.value_or("nil"), false);
  std::shared_ptr<VDPMemoryAPIRegionsProtocol> regions;
  try {
    const auto memory = hub.memory();
    if (memory) regions = memory->getRegions(process->getPid(), kRegionListOptions);
  } catch (const std::exception&) {
  }
  if (!regions) {
    logger.debug("Failed to grab regions for " + pid, false);
    return;
  }

  std::optional<VDFileIdentity> executableIdentity;
  if (executable) executableIdentity = identityOf(executable->getPath());
  std::size_t regionsRead = 0;
  while (const auto region = regions->next()) {
    if (!isScannedRegion(*region, executableIdentity)) continue;
    if (budget.spent(logger)) return;
    if (regionsRead == bounds.regionsPerProcess) {
      logger.notice("Stopped reading " + pid + " at " + std::to_string(regionsRead) + " code regions", true);
      return;
    }
    ++regionsRead;
    if (!regionMatches(*region, matcher, budget)) continue;
    hub.event()->getProcessEvent(process)->send();
    reports.report(ValdrinPluginCompletionStatus(Code::ThreatDetected));
    return;  // one report per process
  }
}

}  // namespace

void scanProcessMemory(VDAPIHelpersProtocol& hub, const MatcherSource& matcher, VDPluginStatusCollator& reports,
                       VDLogger& logger, const ScanBounds& bounds) {
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  try {
    processes = hub.process()->getAllProcesses(true);
  } catch (const std::exception&) {
    logger.debug("Failed to grab all processes", false);
    return;
  }
  ReadBudget budget{bounds.bytesPerScan};
  for (const auto& process : processes) {
    if (budget.spent(logger)) return;
    if (process) scanProcess(hub, process, matcher, reports, logger, bounds, budget);
  }
}

}  // namespace valdrin::hollarn
