/*
 * Runs the control tool for one action on one job plist and reduces the result to true or false.
 * Both public overloads go through run(), which gives the tool a pipe as standard error, reads it
 * to the end and then collects the exit.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/runners/launch_log.h"
#include "engine/utilities/runners/system_tools.h"
#include "framework/runtime/utilities/base64.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine::FileSystemUtils {
namespace {

std::vector<std::string> argumentsFor(ServioCtl action, const std::string& plist) {
  switch (action) {
    case ServioCtl::load:
      return {"load", "-w", plist};
    case ServioCtl::unload:
      return {"unload", "-w", plist};
    case ServioCtl::kill:
      return {"kill", plist};
    case ServioCtl::enable:
      return {"enable", plist};
    case ServioCtl::disable:
      return {"disable", plist};
  }
  return {};
}

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      // A read interrupted by a signal is tried again. Any other error ends the loop like end of
      // file, with the bytes gathered so far.
      continue;
    } else {
      return bytes;
    }
  }
}

bool run(const std::string& plistPath, ServioCtl action, std::optional<uid_t> userDomain) {
  int fds[2];
  // Close-on-exec keeps a process started meanwhile by another thread from inheriting the write
  // end and holding off end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    logLaunchFailure(kServioctlPath, ProcessLaunchError(errno, "Unable to make a pipe"));
    return false;
  }
  vorne::UniqueFd errorRead(fds[0]);
  vorne::UniqueFd errorWrite(fds[1]);
  VDLaunchProcess tool(kServioctlPath);
  tool.arguments = argumentsFor(action, tildeExpanded(plistPath));
  // The domain goes before the action: for user 501 a load becomes "asuser 501 load -w <plist>".
  if (userDomain) tool.arguments.insert(tool.arguments.begin(), {"asuser", std::to_string(*userDomain)});
  tool.standardError = errorWrite.get();
  try {
    tool.processrun();
  } catch (const ProcessLaunchError& error) {
    logLaunchFailure(kServioctlPath, error);
    return false;
  }
  // This copy of the write end must be closed after the launch and before the read; while it is
  // open the read never reaches end of file.
  errorWrite.reset();
  // The tool prints at most a line there, so reading it before waiting for
  // the exit cannot stall it; the pipe closes when the tool ends.
  const std::string complaint = readToEnd(errorRead.get());
  errorRead.reset();
  const std::int32_t status = tool.waitUntilExit();
  // An error output that is not text counts as empty, as it always has.
  const bool quiet = complaint.empty() || !isValidUtf8(complaint);
  // For load the status is collected but not considered: a silent exit with 1 gives true here, and
  // false for every other action.
  if (action == ServioCtl::load) return quiet;
  return quiet && status == 0;
}

}  // namespace

bool servioctl(const std::string& plistPath, ServioCtl action) { return run(plistPath, action, std::nullopt); }

bool servioctl(const std::string& plistPath, ServioCtl action, uid_t userDomain) {
  return run(plistPath, action, userDomain);
}

}  // namespace valdrin::engine::FileSystemUtils
