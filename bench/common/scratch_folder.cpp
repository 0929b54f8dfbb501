/*
 * Forks the measurements into a child and leaves the parent to wait for its end or an ending
 * signal, whichever comes first. The signals are blocked before the fork, so one that arrives
 * early stays pending until sigwait takes it.
 */
#include "bench/common/scratch_folder.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace valdrin::bench {

int runInScratchFolder(const std::string& prefix, const std::function<int(const std::string& folder)>& measurements) {
  std::string folder = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // The signals that end a run are taken here, in order, rather than in a
  // handler: the folder is removed in plain code once the child is gone.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  // Output still buffered here would otherwise be printed by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("TMPDIR", folder.c_str(), 1);
    const int result = measurements(folder);
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  int endingSignal = 0;
  if (child < 0) {
    std::perror("fork");
    // The wait status of an exit with 1, so the return below decodes it like a child's.
    status = 1 << 8;
  } else {
    for (;;) {
      int signal = 0;
      if (sigwait(&ending, &signal) != 0) continue;
      if (signal == SIGCHLD) {
        // SIGCHLD also comes when the child merely stops; waitpid then answers 0 and the wait goes
        // on.
        if (::waitpid(child, &status, WNOHANG) == child) break;
        continue;
      }
      endingSignal = signal;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (endingSignal != 0) {
    ::signal(endingSignal, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    ::raise(endingSignal);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace valdrin::bench
