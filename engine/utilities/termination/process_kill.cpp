/*
 * Ends a single process by pid and lists the processes that hold a path open. killProcess turns
 * away pids it must not signal, pins the process with a descriptor, judges its record, and only
 * then signals through the pin. Result texts come from one table, and the test hook is the only
 * state kept between calls. A list of holders is a snapshot: a pid in it may have ended before it
 * reaches killProcess.
 */
#include "engine/utilities/termination/process_kill.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/procinfo/process_kernel_info.h"
#include "platform/process/pidfd.h"
#include "platform/process/process_info.h"

namespace valdrin::engine {
namespace {

struct KillResultTexts {
  ZNKProcessKillResult result;
  std::string_view raw;
  std::string_view description;
};

// Rows stand in the order of the enumerators, because texts() uses the enumerator's number as the
// index: NoPermission is 3 and reads the fourth row. A new case needs its row at the matching
// place.
constexpr std::array<KillResultTexts, 5> kKillResults = {{
    {ZNKProcessKillResult::Success, "Success", "Successfully killed the process"},
    {ZNKProcessKillResult::ProcessDoesNotExist, "ProcessDoesNotExist", "The specified process ID doesn't exist"},
    {ZNKProcessKillResult::ProcessIsZombie, "ProcessIsZombie", "The specified process is a zombie"},
    {ZNKProcessKillResult::NoPermission, "NoPermission", "No permission to kill process"},
    {ZNKProcessKillResult::UnknownError, "UnknownError",
     "An unknown error occured while attempting to kill the process"},
}};

const KillResultTexts& texts(ZNKProcessKillResult result) { return kKillResults[static_cast<std::size_t>(result)]; }

// Handing out a reference lets the setter and killProcess reach the same hook. Nothing locks it,
// so it must not be replaced while another thread is in killProcess.
std::function<void(pid_t)>& beforeSignal() {
  static std::function<void(pid_t)> hook;
  return hook;
}

}  // namespace

std::string_view rawValue(ZNKProcessKillResult result) { return texts(result).raw; }

std::string_view description(ZNKProcessKillResult result) { return texts(result).description; }

std::optional<ZNKProcessKillResult> killResultFromRawValue(std::string_view text) {
  for (const auto& entry : kKillResults) {
    if (entry.raw == text) return entry.result;
  }
  return std::nullopt;
}

ZNKProcessKillResult killProcess(pid_t pid) {
  const std::string pidText = std::to_string(pid);
  // kill() would read these as a process group or every process the caller
  // may signal.
  if (pid <= 0) {
    debugLog("Won't attempt to kill " + pidText + " because it names no single process");
    return ZNKProcessKillResult::ProcessDoesNotExist;
  }
  if (pid == ::getpid()) {
    debugLog("Won't attempt to kill " + pidText + " because it is the engine itself");
    return ZNKProcessKillResult::NoPermission;
  }
  const uid_t caller = ::getuid();
  // The process is pinned before its record is read, and the signal goes
  // through that pin: while the pinned process lives its pid cannot pass to
  // another, so the record read is its own; once it has ended the signal
  // fails rather than reach whatever took the pid. No descriptor, no kill.
  const vorne::UniqueFd pidfd = vorne::pidfdOpen(pid);
  // ESRCH passes on and ends below as a missing process. Other failures, such as a full descriptor
  // table, stop here, since there is no pin to signal through.
  if (!pidfd && errno != ESRCH) {
    debugLog("Error killing process. PID: " + pidText);
    return ZNKProcessKillResult::UnknownError;
  }
  const auto record = pidfd ? bsdInfo(pid) : std::nullopt;
  if (!record) {
    debugLog("Unable to get BSD proccess info for " + pidText + ". We can't attempt a kill.");
    return ZNKProcessKillResult::ProcessDoesNotExist;
  }
  if (record->pbi_status == vorne::SZOMB) {
    debugLog("Won't attempt to kill " + pidText + " because it's a zombie");
    return ZNKProcessKillResult::ProcessIsZombie;
  }
  // Root passes for any owner; other callers must match the record's real user id, so caller 4102
  // is refused a process of 4101.
  if (caller != 0 && caller != record->pbi_ruid) return ZNKProcessKillResult::NoPermission;
  if (beforeSignal()) beforeSignal()(pid);
  if (vorne::pidfdSendSignal(pidfd.get(), SIGKILL) < 0) {
    debugLog("Error killing process. PID: " + pidText);
    return ZNKProcessKillResult::UnknownError;
  }
  debugLog("Killed process. PID: " + pidText);
  return ZNKProcessKillResult::Success;
}

void setKillProcessSignalHookForTesting(std::function<void(pid_t)> hook) { beforeSignal() = std::move(hook); }

std::vector<pid_t> pidsHoldingOpen(const std::string& path) {
  if (!FileSystemUtils::fileExists(path)) {
    debugLog("URL does not exist");
    return {};
  }
  const int size = vorne::proc_listpidspath(vorne::PROC_ALL_PIDS, 0, path.c_str(), 0, nullptr, 0);
  if (size < 0) {
    debugLog("Error calling proc_listpidspath. Buffer was not populated.");
    return {};
  }
  // The call without a buffer answers in bytes: 12 makes room for three pids.
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(size) / sizeof(std::int32_t));
  const int filled = vorne::proc_listpidspath(vorne::PROC_ALL_PIDS, 0, path.c_str(), 0, buffer.data(),
                                              static_cast<int>(buffer.size() * sizeof(std::int32_t)));
  if (filled < 0) {
    debugLog("Error calling proc_listpidspath. Buffer was not populated.");
    return {};
  }
  // Holders can come and go between the two calls, so the second answer counts, capped by the
  // room: 8 bytes filled of 12 give two pids. With no room the count stays 0 whatever the second
  // call returns.
  const std::size_t count = std::min(buffer.size(), static_cast<std::size_t>(filled) / sizeof(std::int32_t));
  debugLog("Found " + std::to_string(count) + " processes with handles open to " + path);
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)};
}

// killProcess does not consult this and has no check of its own for pid 1 or the parent, so
// callers must ask first.
bool isProtectedFromKill(pid_t pid) { return pid <= 1 || pid == ::getpid() || pid == ::getppid(); }

}  // namespace valdrin::engine
