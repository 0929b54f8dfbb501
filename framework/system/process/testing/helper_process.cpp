/*
 * Runs a helper program for tests and holds its pid, its child's pid and its ports until it is
 * killed. The constructor spawns it with standard output tied to a pipe and blocks until the
 * "ready" line is parsed. The destructor and a failed start both end in stop(), which zeroes each
 * pid it has handled and so can be called again.
 */
#include "framework/system/process/testing/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace valdrin::testing {

std::string HelperProcess::helperPath() { return VALDRIN_PROCESS_HELPER; }

HelperProcess::HelperProcess(const std::vector<std::string>& options, const std::vector<std::string>& environment)
    : executable_(helperPath()) {
  std::vector<std::string> words{executable_};
  for (const auto& entry : environment) {
    words.push_back("--env");
    words.push_back(entry);
  }
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not change until the spawn is done.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit O_CLOEXEC, so only standard output survives into the helper.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const int spawned = ::posix_spawn(&pid_, executable_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  FILE* output = ::fdopen(pipeFds[0], "r");
  char line[256] = {};
  const bool ready = output != nullptr && std::fgets(line, sizeof line, output) != nullptr &&
                     std::sscanf(line, "ready tcp=%u udp=%u child=%d", &tcpPort_, &udpPort_, &child_) == 3;
  if (output != nullptr) std::fclose(output);
  if (!ready) {
    // A throwing constructor gets no destructor call, so the process is reaped here.
    stop();
    throw std::runtime_error("the process helper did not start");
  }
}

HelperProcess::~HelperProcess() { stop(); }

void HelperProcess::stop() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    child_ = 0;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
}

}  // namespace valdrin::testing
