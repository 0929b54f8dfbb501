#pragma once
// Ending one process, and finding the processes that hold a file open.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdrin::engine {

enum class ZNKProcessKillResult { Success, ProcessDoesNotExist, ProcessIsZombie, NoPermission, UnknownError };

// "Success", "ProcessDoesNotExist", ...: the case's name.
std::string_view rawValue(ZNKProcessKillResult result);
// The five raw texts exactly, case-sensitive; anything else gives nothing.
std::optional<ZNKProcessKillResult> killResultFromRawValue(std::string_view text);
// "Successfully killed the process", ...
std::string_view description(ZNKProcessKillResult result);

// Sends SIGKILL to the process after checking that it exists, is no zombie
// and belongs to the caller (or the caller is root). Pid 0 and negative pids
// (process groups, every process) are ProcessDoesNotExist and the engine's
// own pid is NoPermission, without any signal sent. The signal goes only to
// the process whose record was read, through a pidfd taken before the read: a
// process that reused the pid in the meantime is never hit (UnknownError), and
// without a descriptor nothing is signalled (UnknownError). Success means only
// that the signal was delivered.
ZNKProcessKillResult killProcess(pid_t pid);

// The processes a remediation never ends, whatever it found them running:
// pid 1 and lower, the engine itself and the process that started it.
bool isProtectedFromKill(pid_t pid);

// Runs `hook` with the pid inside killProcess, after the record is read and
// before the signal, so that tests can end the process and hand its pid to
// another there; an empty hook removes it. Not for use outside tests.
void setKillProcessSignalHookForTesting(std::function<void(pid_t)> hook);

// The processes with an open descriptor on the file or folder at path, in
// the kernel's order; empty when there is none or on any failure.
std::vector<pid_t> pidsHoldingOpen(const std::string& path);

}  // namespace valdrin::engine
