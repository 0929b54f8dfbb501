#include "engine/core/special_remediations/pennox/packet_filter.h"

#include <algorithm>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/runners/command_runners.h"

namespace valdrin::engine::pennox {
namespace {

// A run that exited 0 and wrote nothing on standard error (one empty line).
bool ranCleanly(const FileSystemUtils::ProcessLines& run) {
  return run.status == 0 && run.standardError.size() == 1 && run.standardError.front().empty();
}

}  // namespace

std::optional<bool> packetFilterEnabled(const std::string& tool) {
  const auto shown = FileSystemUtils::runProcessForLines(tool, {"-s", "info"});
  if (!ranCleanly(shown)) return std::nullopt;
  const auto& lines = shown.standardOutput;
  if (std::ranges::find(lines, "Status: Enabled") != lines.end()) return true;
  if (std::ranges::find(lines, "Status: Disabled") != lines.end()) return false;
  return std::nullopt;
}

bool reloadSystemRules(const std::string& tool, const std::string& rulesFile) {
  const std::optional<bool> wasEnabled = packetFilterEnabled(tool);
  if (!wasEnabled) logError("Unable to read the packet filter state");
  const auto load = FileSystemUtils::runProcessForLines(tool, {"-df", rulesFile});
  // The tool's summary is its standard output; an error output with no line
  // break and at least one line break on standard output is its usual shape.
  const bool loaded =
      load.status == 0 && load.standardError.size() == 1 && load.standardOutput.size() > 1;
  bool restored = wasEnabled.has_value();
  if (wasEnabled.value_or(false)) {
    restored = ranCleanly(FileSystemUtils::runProcessForLines(tool, {"-e"}));
    if (!restored) logError("Unable to enable the packet filter again");
  }
  return loaded && restored;
}

}  // namespace valdrin::engine::pennox
