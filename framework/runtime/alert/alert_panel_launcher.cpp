#include "framework/runtime/alert/alert_panel_launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstring>

#include "platform/facts/accounts.h"
#include "platform/facts/facts_error.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {
namespace {

// Everything the child needs, made before fork: between fork and exec a
// threaded process may only make async-signal-safe calls.
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home;
  // The write end of the pipe the panel's answer comes through.
  int answerFd = -1;

  std::vector<char*> pointers(std::vector<std::string>& texts) const {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  }
};

std::vector<gid_t> groupsOf(const vorne::UserAccount& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

[[noreturn]] void runAsUser(const Launch& launch, char* const* argv, char* const* envp) {
  if (::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(launch.gid) != 0 ||
      ::setuid(launch.uid) != 0 || ::setuid(0) == 0) {
    ::_exit(126);
  }
  if (::chdir(launch.home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(126);
  // The answer goes to the pipe, so nothing the panel prints reaches the
  // caller's own output. dup2 onto itself would keep close-on-exec.
  const int kept = launch.answerFd == STDOUT_FILENO ? ::fcntl(STDOUT_FILENO, F_SETFD, 0)
                                                    : ::dup2(launch.answerFd, STDOUT_FILENO);
  if (kept < 0) ::_exit(126);
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  ::execve(launch.program.c_str(), argv, envp);
  ::_exit(127);
}

// How often a child is looked at when no pidfd tells of its end.
constexpr std::chrono::milliseconds kExitCheckInterval{20};

// Waits until the child has ended (without reaping it) or the deadline has
// passed; true when it ended.
bool endsBefore(pid_t child, std::chrono::steady_clock::time_point deadline) {
  // Readable once the child has exited; without one (descriptor table full)
  // the child is looked at every few milliseconds.
  const vorne::UniqueFd exitNotice(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (exitNotice) {
      if (left.count() <= 0) return false;
      pollfd ready{exitNotice.get(), POLLIN, 0};
      const int result = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      if (result > 0) return true;
      if (result < 0 && errno != EINTR) return false;
      continue;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      return true;
    }
    if (left.count() <= 0) return false;
    ::poll(nullptr, 0, static_cast<int>(std::min(left, kExitCheckInterval).count()));
  }
}

// Most of what an answer line can be; anything longer is no answer.
constexpr std::size_t kAnswerByteLimit = 64;

// What the ended panel wrote, up to the limit. Read without blocking: a
// process the panel left behind may still hold the pipe open.
std::string pendingOutput(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string output;
  char buffer[kAnswerByteLimit + 1];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return output;
    output.append(buffer, static_cast<std::size_t>(count));
    if (output.size() > kAnswerByteLimit) return output;
  }
}

// Runs the panel program with `arguments` as the console user and waits for
// it; its standard output when it ended with status 0, nothing (after
// logging why) otherwise.
std::optional<std::string> runPanelProgram(const std::vector<std::string>& arguments, VDLogger& logger,
                                           const std::string& program, const std::string& consoleRecord,
                                           std::chrono::milliseconds timeLimit) {
  std::optional<vorne::ConsoleDisplay> console;
  std::optional<vorne::UserAccount> user;
  try {
    console = vorne::consoleUserDisplay(consoleRecord);
    if (console) user = vorne::userNamed(console->userName);
  } catch (const vorne::FactsError& error) {
    logger.error(std::string("Could not show alert: the console session cannot be read: ") + error.what(), true);
    return std::nullopt;
  }
  if (!console || !user) {
    logger.error("Could not show alert: no console user with a display", true);
    return std::nullopt;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    logger.error(std::string("Could not show alert: ") + std::strerror(errno), true);
    return std::nullopt;
  }
  const vorne::UniqueFd answerRead(ends[0]);
  vorne::UniqueFd answerWrite(ends[1]);
  Launch launch{program, {}, {}, user->uid, user->gid, groupsOf(*user), user->home, answerWrite.get()};
  launch.arguments.push_back("ValdrinAlertPanel");
  launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
  launch.environment = {"DISPLAY=" + console->display, "HOME=" + user->home, "USER=" + user->name,
                        "LOGNAME=" + user->name, "PATH=/usr/bin:/bin"};
  if (console->xAuthority) launch.environment.push_back("XAUTHORITY=" + *console->xAuthority);
  auto argv = launch.pointers(launch.arguments);
  auto envp = launch.pointers(launch.environment);

  const pid_t child = ::fork();
  if (child < 0) {
    logger.error(std::string("Could not show alert: ") + std::strerror(errno), true);
    return std::nullopt;
  }
  if (child == 0) runAsUser(launch, argv.data(), envp.data());
  answerWrite.reset();
  // Our own child: its pid cannot be reused before it is reaped below, so the
  // kill can only reach the panel.
  const bool timedOut = !endsBefore(child, std::chrono::steady_clock::now() + timeLimit);
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      logger.error(std::string("Could not wait for the alert: ") + std::strerror(errno), true);
      return std::nullopt;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return pendingOutput(answerRead.get());
  if (timedOut) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count();
    logger.error("Alert panel not dismissed within " + std::to_string(seconds) + " s: closed it and went on", true);
    return std::nullopt;
  }
  logger.error("Alert panel ended without being dismissed (status " + std::to_string(status) + ")", true);
  return std::nullopt;
}

}  // namespace

bool runAlertPanel(const std::string& message, const std::string& informative, VDLogger& logger,
                   const std::string& program, const std::string& consoleRecord,
                   std::chrono::milliseconds timeLimit) {
  return runPanelProgram(alertPanelArguments(message, informative), logger, program, consoleRecord, timeLimit)
      .has_value();
}

VDModalResponse runAlertPanelForAnswer(const VDAlertPanel& panel, VDLogger& logger, const std::string& program,
                                       const std::string& consoleRecord, std::chrono::milliseconds timeLimit) {
  const auto output = runPanelProgram(alertPanelArguments(panel), logger, program, consoleRecord, timeLimit);
  if (!output) return noAnswerResponse(panel);
  if (const auto tag = readAlertPanelAnswer(*output, panel)) return *tag;
  // A panel closed without a press says nothing; anything else is no answer
  // either, and worth a line.
  if (!output->empty()) logger.error("Alert panel answered with none of its buttons", true);
  return noAnswerResponse(panel);
}

}  // namespace valdrin
