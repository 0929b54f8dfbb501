/*
 * Spawns the helper with its standard output on a pipe and blocks until the first line arrives, so
 * a constructed object stands for a process that has finished its setup. The pid is the one piece
 * of state that stop() and the destructor act on, and 0 means there is nothing left to kill.
 */
#include "framework/system/memory/testing/memory_helper_process.h"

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

std::string MemoryHelperProcess::helperPath() { return VALDRIN_MEMORY_HELPER; }

std::vector<std::string> MemoryHelperProcess::fixtureLibraries() {
  return {VALDRIN_MEMORY_FIXTURE_A, VALDRIN_MEMORY_FIXTURE_B};
}

MemoryHelperProcess::MemoryHelperProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{helperPath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses the close-on-exec flag, so the helper keeps its output while both
  // original pipe ends close on exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const int spawned = ::posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawn returns the error number itself, so the message is built from the result and not
  // from errno.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    pid_ = 0;
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  FILE* output = ::fdopen(pipeFds[0], "r");
  char line[128] = {};
  unsigned long address = 0;
  // "ready 7f00" gives address 0x7f00 and "ready 0" gives 0. A helper that exits early ends the
  // read instead of hanging it, because the parent has already closed its own write end.
  const bool ready = output != nullptr && std::fgets(line, sizeof line, output) != nullptr &&
                     std::sscanf(line, "ready %lx", &address) == 1;
  if (output != nullptr) std::fclose(output);
  address_ = address;
  if (!ready) {
    // A destructor does not run for an object whose constructor throws, so the child has to be
    // killed and reaped here.
    stop();
    throw std::runtime_error("the memory helper did not start");
  }
}

MemoryHelperProcess::~MemoryHelperProcess() { stop(); }

void MemoryHelperProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // After the reaping the system may reuse the pid; 0 keeps a later stop() or the destructor
    // from signalling a stranger.
    pid_ = 0;
  }
}

}  // namespace valdrin::testing
