#pragma once
// For machine tests that run as root: runs a piece of the test in a forked
// child that has become the console user (uid, group staff, no other group)
// and gives back the text it answers, so one machine case can act both as
// root and as the user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/console_user.h"

namespace valdrin::testing {

// The child's answer; "could not become the console user" when it could not.
inline std::string answerAsConsoleUser(const std::function<std::string()>& work) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = "could not become the console user";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kConsoleGid, kConsoleGid, kConsoleGid) == 0 &&
        ::setresuid(kConsoleUid, kConsoleUid, kConsoleUid) == 0) {
      answer = work();
    }
    const ssize_t written = ::write(fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return answer;
}

}  // namespace valdrin::testing
