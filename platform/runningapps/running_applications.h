#pragma once
// The running-applications list and its polite quit request. A running
// application is a process whose executable is the main executable of an
// application bundle: ".../<name>.app/Contents/Vorne/<CFBundleExecutable>",
// with the bundle's identifier from its "Contents/Info.plist".

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorne::runningapps {

struct RunningApplication {
  pid_t pid = 0;
  // When the process started, which with the pid names it for good.
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;
  std::string bundleIdentifier;
  std::string bundlePath;
  std::string executablePath;
};

// The running applications whose bundle has `bundleIdentifier`, oldest first.
// Processes the caller may not inspect are left out.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);

// Asks the application to quit as quitting it from the user interface does:
// SIGTERM, delivered only while its pid still names the process that was
// found. True when the request was delivered.
bool requestQuit(const RunningApplication& application);

}  // namespace vorne::runningapps
