#pragma once
// Starting a plugin executable safely from a root service in a folder that
// may be attacked: the file is opened once, checked on that descriptor, hashed
// from it and executed from it, so the code that runs is the code that was
// checked. The child gets nothing of the service's but its standard input
// and standard error; its environment is a fixed, minimal one.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "service/plugins/plugin_trust.h"

namespace valdrin::service {

// Why a plugin could not be started; its text goes into the service's log.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using FileDescriptor = vorne::UniqueFd;

struct CheckedExecutable {
  FileDescriptor file;
  std::string sha256;  // 64 lower-case hex digits of the whole file
};

// Opens the executable without following a symlink and checks, on the opened
// file: the integrity guard protects the path and the path still names that
// file; the signature is valid, satisfies "anchor orvel" with revocation
// enforced on all architectures, and carries `expectedIdentifier`. Throws
// LaunchError.
CheckedExecutable openCheckedExecutable(const std::string& path, const std::string& expectedIdentifier,
                                        const ValdrinPluginTrust& trust);

// The whole environment of every plugin: a fixed search path and the home
// folder of the user the service runs as (root's), nothing else. Whatever the
// service manager or a debugging session put into the service's environment
// (library preload paths, proxies, locale and tool settings) would otherwise
// steer code that runs as root.
const std::vector<std::string>& pluginEnvironment();

// Told the child's process id and start time as soon as the child runs the
// plugin (before its output is read).
using LaunchObserver = std::function<void(pid_t pid, unsigned long long startTime)>;

struct LaunchedChild {
  pid_t pid = -1;
  FileDescriptor exitNotice;  // a pidfd: readable once the child has exited
  FileDescriptor output;      // the read end of the child's standard output
};

// Executes the open file with the arguments {programName, argument}. Throws
// LaunchError when the child cannot be made or the file cannot be executed
// (the child is then reaped already).
LaunchedChild launchChild(int executable, const std::string& programName, const std::string& argument,
                          const LaunchObserver& observer);

struct CollectedOutput {
  std::string bytes;           // at most the limit
  std::size_t totalBytes = 0;  // everything read
  bool cut() const { return totalBytes > bytes.size(); }
};

// Reads the child's output until it ends, or until the child has exited and
// the pipe holds nothing more: a process that inherited the output and lives
// on cannot hold the service. Keeps at most `limit` bytes.
CollectedOutput collectOutput(const LaunchedChild& child, std::size_t limit);

// Waits for the child's end with no time limit; its wait status, or none
// when the wait failed (the child was reaped elsewhere, for example because
// SIGCHLD is ignored): its ending is then unknown, never a clean exit.
std::optional<int> waitForChild(pid_t pid);

}  // namespace valdrin::service
