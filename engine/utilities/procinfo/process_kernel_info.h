#pragma once
// What the kernel tells about processes, read through the process-information
// calls. No query reports an error: a failed one gives nothing, an empty list
// or leaves one item out, and the callers keep their defaults. Every function
// owns its buffers for the call alone, so any thread may call any of them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/utilities/sockets/socket_info.h"
#include "platform/process/records.h"

namespace valdrin::engine {

// Every process id, in the kernel's order.
std::vector<pid_t> listAllPids();

// The process's BSD record, when the kernel answers with a whole one.
std::optional<vorne::proc_bsdinfo> bsdInfo(pid_t pid);

std::optional<std::string> executablePath(pid_t pid);

// The process's arguments, argument 0 first; empty when they cannot be read.
std::vector<std::string> arguments(pid_t pid);

// The arguments in a whole argument area: argc, the saved executable path,
// its NUL padding, then argc NUL-terminated arguments. Undecodable ones are
// counted but left out; an unterminated rest is dropped.
std::vector<std::string> argumentsFromArea(std::span<const std::uint8_t> area);

std::optional<std::string> workingDirectory(pid_t pid);

struct OpenFilesAndSockets {
  std::vector<std::string> vnodes;  // paths of open files, in descriptor order
  std::vector<SocketInfo> sockets;
};
OpenFilesAndSockets openFilesAndSockets(pid_t pid);

// The 32-byte process name of a BSD record as text.
std::string processName(const vorne::proc_bsdinfo& record);

}  // namespace valdrin::engine
