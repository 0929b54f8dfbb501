#include "engine/utilities/runners/command_runners.h"

#include <sys/stat.h>

#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "engine/utilities/runners/launch_log.h"
#include "framework/runtime/utilities/base64.h"
#include "framework/runtime/utilities/run_command.h"

namespace valdrin::engine::FileSystemUtils {
namespace {

// The callers read every byte the tool wrote, so nothing is cut.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::chrono::milliseconds toolTimeLimit = kToolTimeLimit;

// The tool's output, or nothing (logged) when it cannot be launched. A tool
// killed at the time limit is logged too; what it wrote is cut off anywhere,
// so the callers answer as for a tool that could not start.
std::optional<CapturedOutput> capture(VDLaunchProcess& command, const std::string& launchPath) {
  try {
    auto captured = launchCapturingOutput(command, kNoLimit, toolTimeLimit);
    if (captured.timedOut) {
      logError("Process timed out: " + launchPath + " was still running after " +
               std::to_string(toolTimeLimit.count()) + " ms and was killed");
    }
    return captured;
  } catch (const ProcessLaunchError& error) {
    logLaunchFailure(launchPath, error);
    return std::nullopt;
  }
}

}  // namespace

std::chrono::milliseconds setToolTimeLimitForTesting(std::chrono::milliseconds limit) {
  return std::exchange(toolTimeLimit, limit);
}

ProcessOutput runProcess(const std::string& launchPath, const std::vector<std::string>& arguments) {
  if (!fileExists(launchPath)) throw CPErrorCode(CPErrorCode::profilesBinNotFound);
  // The existence test expands "~" and the launch does not, so a path can
  // pass the one and fail the other: that tool is missing as well.
  VDLaunchProcess command(launchPath);
  command.arguments = arguments;
  auto captured = capture(command, launchPath);
  if (!captured) throw CPErrorCode(CPErrorCode::profilesBinNotFound);
  if (captured->timedOut) return {};
  return ProcessOutput{std::move(captured->output), std::move(captured->error)};
}

ProcessLines runProcessForLines(const std::string& launchPath, const std::vector<std::string>& arguments) {
  VDLaunchProcess command(launchPath);
  command.arguments = arguments;
  const auto captured = capture(command, launchPath);
  if (!captured || captured->timedOut || !isValidUtf8(captured->output) || !isValidUtf8(captured->error)) return {};
  return ProcessLines{splitOn(captured->output, '\n'), splitOn(captured->error, '\n'), captured->status};
}

LocaleProcessResult runProcessInCLocale(const std::string& launchPath, const std::vector<std::string>& arguments) {
  struct stat status {};
  if (::stat(launchPath.c_str(), &status) != 0) {
    logError("No such file or directory " + launchPath);
    return {};
  }
  VDLaunchProcess command(launchPath);
  command.arguments = arguments;
  command.environment = std::map<std::string, std::string>{{"LC_CTYPE", "C"}, {"LC_ALL", ""}, {"LANG", ""}};
  const auto captured = capture(command, launchPath);
  if (!captured || captured->timedOut) return {};
  // Decoded as a whole once both outputs have ended, so the answer does not
  // depend on where the reads happened to split a character.
  const auto text = [](const std::string& bytes) { return isValidUtf8(bytes) ? bytes : std::string(); };
  return LocaleProcessResult{splitOn(text(captured->output), '\n'), splitOn(text(captured->error), '\n'),
                             captured->status};
}

}  // namespace valdrin::engine::FileSystemUtils
