#pragma once
// A child process made from an executable path and launched on request: the
// framework's launch object, which runCommand and the plugins use.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/values/file_url.h"

namespace valdrin {

// A launch that failed, as the platform reports it: the POSIX error domain,
// errno as code.
class ProcessLaunchError : public Error {
 public:
  static constexpr const char* kDomain = "NSPOSIXErrorDomain";
  ProcessLaunchError(int errorNumber, const std::string& text) : Error(kDomain, errorNumber, text) {}
};

class VDLaunchProcess {
 public:
  // init(executable:): not launched yet; the executable is the file URL of
  // the path (a relative path against the current folder). A path that makes
  // no URL (the empty one) leaves none, and launching then fails.
  explicit VDLaunchProcess(const std::string& executable);
  // A launched process that was not waited for is reaped if it has ended;
  // one still running is left to run.
  ~VDLaunchProcess();
  VDLaunchProcess(const VDLaunchProcess&) = delete;
  VDLaunchProcess& operator=(const VDLaunchProcess&) = delete;

  const std::optional<vorne::FileURL>& executableURL() const { return executableURL_; }

  // Set before launching. The arguments follow the executable's path (argv[0]).
  std::vector<std::string> arguments;
  // Exactly these variables; none given: the caller's environment.
  std::optional<std::map<std::string, std::string>> environment;
  // Descriptors the child gets as its standard streams; none given: the
  // caller's. The child gets no other descriptor of the caller's.
  std::optional<int> standardInput;
  std::optional<int> standardOutput;
  std::optional<int> standardError;

  // processrun(): launches the executable directly (no shell, no search of
  // PATH) with an empty signal mask and default signal actions. Throws
  // ProcessLaunchError when it cannot be launched, or was launched already.
  void processrun();

  // The child's pid once launched, else 0.
  pid_t processIdentifier() const { return pid_; }
  // Waits for the child to end: its exit code, or the number of the signal
  // that ended it; -1 when it was never launched or cannot be waited for.
  std::int32_t waitUntilExit();

 private:
  std::optional<vorne::FileURL> executableURL_;
  pid_t pid_ = 0;
  bool waited_ = false;
  std::int32_t terminationStatus_ = -1;
};

}  // namespace valdrin
