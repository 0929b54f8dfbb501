/*
 * Lists pids from the kernel and wraps them in VDProcess objects. getAllProcesses() builds on
 * getAllPids(), which reports failure as an empty list that the former turns into an exception.
 */
#include "framework/system/process/process_api.h"

#include <algorithm>

#include "framework/runtime/utilities/platform_binary.h"
#include "platform/process/process_info.h"

namespace valdrin {

ValdrinPluginProcessAPI::ValdrinPluginProcessAPI() : logger_(kFrameworkLogSubsystem, kCategory) {}

std::shared_ptr<VDProcessProtocol> ValdrinPluginProcessAPI::getProcess(std::int32_t pid) {
  return std::make_shared<VDProcess>(pid);
}

std::vector<std::int32_t> ValdrinPluginProcessAPI::getAllPids(bool excludePlatform) {
  const int count = vorne::proc_listallpids(nullptr, 0);
  const std::size_t capacity = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<std::int32_t> buffer(std::max<std::size_t>(capacity, 1));
  // The first call only gave a count; this one fills the buffer, its size passed in bytes at 4 per
  // pid.
  const int listed = capacity > 0 ? vorne::proc_listallpids(buffer.data(), static_cast<int>(capacity * 4)) : 0;
  if (listed < 1) {
    logger_.critical("Failed to list all pids: []", true);
    return {};
  }
  // Processes can start between the two calls, so the count is capped: with 300 slots and 305
  // reported, 300 are read.
  return takeListedPids(buffer.data(), std::min(capacity, static_cast<std::size_t>(listed)),
                        [excludePlatform](std::int32_t pid) { return !excludePlatform || !is_platform_binary(pid); });
}

std::vector<std::shared_ptr<VDProcessProtocol>> ValdrinPluginProcessAPI::getAllProcesses(bool excludePlatform) {
  logger_.signpostBegin("GetAllProcesses");
  const auto pids = getAllPids(excludePlatform);
  // A filter that leaves no pid ends here too, and the signpost is closed before the throw.
  if (pids.empty()) {
    logger_.signpostEnd("GetAllProcesses");
    throw VDProcessError(VDProcessError::APIError);
  }
  std::vector<std::shared_ptr<VDProcessProtocol>> processes;
  processes.reserve(pids.size());
  for (std::int32_t pid : pids) processes.push_back(std::make_shared<VDProcess>(pid));
  logger_.signpostEnd("GetAllProcesses");
  return processes;
}

}  // namespace valdrin
