#pragma once
// For machine tests: writes job files, starts the built servio as the
// machine's service manager and stops it again.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/values/value.h"

namespace vorne::servio::testing {

// Writes the dictionary as an XML job file (root, 0644), making its folder.
void writeJob(const std::string& path, const Dictionary& job);
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Copies the program at `source` to `destination` (making its folder) as a
// program anyone may run (0755), replacing what was there.
void installProgram(const std::string& source, const std::string& destination);

// Whether the system domain has the job loaded, and running (it has a PID).
bool systemJobLoaded(const std::string& label);
bool systemJobRunning(const std::string& label);
// The same in the domain of the user `uid` (asked as root).
bool userJobLoaded(uid_t uid, const std::string& label);
bool userJobRunning(uid_t uid, const std::string& label);

// Removes the job files whose names start with `prefix` from the standard
// LaunchDaemons and LaunchAgents folders, so that a servio started next
// loads none of them (a test keeps the product's own jobs from running).
void takeOutJobFiles(const std::string& prefix);

// A job dictionary: label and argument vector, plus any further keys.
Dictionary job(const std::string& label, std::vector<std::string> arguments, Dictionary more = {});

// True once the condition holds, polling for up to the timeout.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

class RunningServio {
 public:
  // Starts servio and waits until its service name answers.
  explicit RunningServio(const std::string& program);
  ~RunningServio();
  RunningServio(const RunningServio&) = delete;
  RunningServio& operator=(const RunningServio&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, and waits for servio to stop its jobs and end; its exit status.
  int stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace vorne::servio::testing
