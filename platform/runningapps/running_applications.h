#pragma once
// The running-applications list and its polite quit request. A running
// application is a process whose executable is the main executable of an
// application bundle: ".../<name>.app/Contents/Vorne/<CFBundleExecutable>",
// with the bundle's identifier from its "Contents/Info.plist".

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorne::runningapps {

struct RunningApplication {
  pid_t pid = 0;
  // When the process started, which with the pid names it for good.
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;
  // The process's pidfs identity (platform/process/pidfd.h) when the kernel
  // keeps one: it tells the process apart even from one that reused the pid
  // within the same start-time tick.
  std::optional<std::uint64_t> identity;
  std::string bundleIdentifier;
  std::string bundlePath;
  std::string executablePath;
};

// The running applications whose bundle has `bundleIdentifier`, oldest first.
// Processes the caller may not inspect are left out.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);

// Asks the application to quit as quitting it from the user interface does:
// SIGTERM, sent through a pidfd opened at the request and delivered only when
// that pidfd names the process that was found (identity and start time). True
// when the request was delivered.
bool requestQuit(const RunningApplication& application);

}  // namespace vorne::runningapps
