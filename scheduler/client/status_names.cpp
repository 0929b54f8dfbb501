/*
 * Maps completion codes to fixed names through a single table, and falls back to the decimal
 * number where the table has no entry.
 */
#include "scheduler/client/status_names.h"

#include <map>

namespace valdrin::scheduler {

std::optional<std::string> schedulerStatusName(std::int64_t code) {
  // Built on the first call, which the language makes safe across threads, and only read
  // afterwards, so concurrent scans can share it without a lock.
  static const std::map<std::int64_t, std::string> names = {
      {-1, "Unknown Status"},
      {0, "Success"},
      {1, "Fail"},
      {9, "KilledBySignal"},
      {20, "NoThreatDetected"},
      {21, "ThreatDetected"},
      {22, "ThreatDetectedRemediatorDispatched"},
      {23, "ThreatRemediated"},
      {24, "FailedToRemediate"},
      {25, "MissingParameter"},
      {26, "MissingPipelineID"},
      {27, "NotContactable"},
      {28, "PluginNotFound"},
      {29, "ThreatPartiallyRemediated"},
      {30, "PluginCanceled"},
      {31, "BadPluginServiceSignature"},
  };
  auto found = names.find(code);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

std::string schedulerStatusText(std::int64_t code) {
  // Code 23 gives "ThreatRemediated", while 5 has no entry and gives "5".
  return schedulerStatusName(code).value_or(std::to_string(code));
}

}  // namespace valdrin::scheduler
