#pragma once
// For tests run as root: work done in a child process that has become
// another user, with its standard error captured.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vorne::testing {

struct ChildRun {
  int status = -1;  // the child's exit status; -1 when it did not end normally
  std::string errorOutput;
};

// Runs `body` in a child that has become `uid` with group 20 and no
// supplementary groups (0: stays root); the child's exit status is body's
// result, 99 when it could not change user, 97 when body threw.
inline ChildRun inChild(uid_t uid, const std::function<int()>& body) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    int status = 99;
    const gid_t gid = 20;
    if (uid == 0 ||
        (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0)) {
      try {
        status = body();
      } catch (...) {
        status = 97;
      }
    }
    ::_exit(status);
  }
  ::close(pipeEnds[1]);
  ChildRun run;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    run.errorOutput.append(buffer, static_cast<std::size_t>(count));
  ::close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace vorne::testing
