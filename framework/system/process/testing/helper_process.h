#pragma once
// For tests: starts the process helper and stops it again.

#include <sys/types.h>

#include <string>
#include <vector>

namespace valdrin::testing {

class HelperProcess {
 public:
  // Starts the helper with the options and waits for its "ready" line;
  // throws std::runtime_error when it does not start.
  explicit HelperProcess(const std::vector<std::string>& options, const std::vector<std::string>& environment = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  pid_t child() const { return child_; }
  unsigned tcpPort() const { return tcpPort_; }
  unsigned udpPort() const { return udpPort_; }
  const std::string& executable() const { return executable_; }

  // Kills the helper (and its child) and reaps it; the pid is then free.
  void stop();

  // The helper program's path.
  static std::string helperPath();

 private:
  std::string executable_;
  pid_t pid_ = 0;
  pid_t child_ = 0;
  unsigned tcpPort_ = 0;
  unsigned udpPort_ = 0;
};

}  // namespace valdrin::testing
