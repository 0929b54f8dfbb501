#include "service/plugins/plugin_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/codesign/status.h"
#include "platform/qrel/peer_identity.h"

namespace valdrin::service {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::string statusText(vorne::CodeSignStatus status) {
  std::string text = std::to_string(status);
  if (auto message = vorne::securityErrorMessage(status)) text += " - " + *message;
  return text;
}

// Both ends close-on-exec and above the standard descriptors, so that
// placing one of them on standard output never clobbers another.
std::array<FileDescriptor, 2> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw LaunchError("Cannot make a pipe: " + errnoText(errno));
  std::array<FileDescriptor, 2> pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
  for (auto& end : pipe) {
    if (end.get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throw LaunchError("Cannot make a pipe: " + errnoText(errno));
    end.reset(moved);
  }
  return pipe;
}

// What the child needs, prepared by the parent: the child shares the
// parent's memory until it executes the plugin, so it allocates nothing.
struct ChildPlan {
  int executable;
  int output;
  int report;
  char* const* argv;
  char* const* envp;
};

// Runs in the child, in the parent's memory while the parent waits (as a
// vfork child): only system calls, nothing that allocates or takes a lock.
int becomePlugin(void* argument) {
  const auto* plan = static_cast<const ChildPlan*>(argument);
  if (::dup2(plan->output, STDOUT_FILENO) < 0) ::_exit(127);
  // Handlers of the service would run here in its memory: every signal
  // stays blocked until all are back to their defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) ::sigaction(signo, &defaults, nullptr);
  }
  // Whatever the service holds open (sockets, log files, the bundle) stays
  // with the service.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  ::sigemptyset(&none);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, _NSIG / 8);
  ::syscall(SYS_execveat, plan->executable, "", plan->argv, plan->envp, AT_EMPTY_PATH);
  const int error = errno;
  (void)!::write(plan->report, &error, sizeof error);
  ::_exit(127);
}

std::string homeOfServiceUser() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

// The environment block handed to execveat: pointers into the strings of
// pluginEnvironment(), made once and kept for the process's life.
char* const* pluginEnvironmentBlock() {
  static const std::vector<char*> block = [] {
    std::vector<char*> pointers;
    for (const std::string& entry : pluginEnvironment()) pointers.push_back(const_cast<char*>(entry.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }();
  return block.data();
}

}  // namespace

const std::vector<std::string>& pluginEnvironment() {
  static const std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                                    "HOME=" + homeOfServiceUser()};
  return environment;
}

CheckedExecutable openCheckedExecutable(const std::string& path, const std::string& expectedIdentifier,
                                        const ValdrinPluginTrust& trust) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) throw LaunchError("Cannot open " + path + ": " + errnoText(errno));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    throw LaunchError(path + " is not a regular file");
  }

  std::optional<std::int32_t> trustError;
  const auto trusted = trust.isTrusted(path, trustError);
  if (!trusted || !*trusted) {
    throw LaunchError(path + " is not KDW protected" +
                      (trustError ? " (error " + std::to_string(*trustError) + ")" : std::string()));
  }
  // The guard vouched for the path; make sure the path still names the file
  // that is open (its folders are root-only, so only root could swap it).
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    throw LaunchError(path + " changed while it was being checked");
  }

  // Checked on the descriptor that will be executed: a verdict the search
  // or an earlier launch reached for this very file, unchanged, stands.
  const SignatureVerdict verdict = trust.signatures->verify(file.get());
  switch (verdict.failed) {
    case SignatureCheck::Passed:
      break;
    case SignatureCheck::NotSigned:
      throw LaunchError(path + " is not signed: " + statusText(verdict.status));
    case SignatureCheck::RequirementUnavailable:
      throw LaunchError("Failed to create code signing requirement: " + statusText(verdict.status));
    case SignatureCheck::Invalid:
    case SignatureCheck::Revoked:
      throw LaunchError("Code signature validation failed for " + path + ": " + statusText(verdict.status));
    case SignatureCheck::NoSigningInformation:
      throw LaunchError(path + " has no signing info: " + statusText(verdict.status));
  }
  if (verdict.information->identifier != expectedIdentifier) {
    throw LaunchError(path + " is signed as " + verdict.information->identifier.value_or("nothing") + ", not as " +
                      expectedIdentifier);
  }
  auto digest = trust.signatures->sha256(file.get());
  if (!digest) throw LaunchError("Cannot read " + path + ": " + errnoText(errno));
  return CheckedExecutable{std::move(file), std::move(*digest)};
}

LaunchedChild launchChild(int executable, const std::string& programName, const std::string& argument,
                          const LaunchObserver& observer) {
  auto output = makePipe();
  auto report = makePipe();
  std::string arguments[2] = {programName, argument};
  char* argv[3] = {arguments[0].data(), arguments[1].data(), nullptr};
  const ChildPlan plan{executable, output[1].get(), report[1].get(), argv, pluginEnvironmentBlock()};

  // Like posix_spawn: the child borrows this process's memory until it has
  // executed the plugin, which costs far less than copying a service with
  // many threads, and this thread waits meanwhile.
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) throw LaunchError("Cannot start a process: " + errnoText(errno));
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(becomePlugin, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildPlan*>(&plan));
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStackSize);
  if (pid < 0) throw LaunchError("Cannot start a process: " + errnoText(cloneError));

  output[1].reset();
  report[1].reset();
  LaunchedChild child;
  child.pid = pid;
  child.output = std::move(output[0]);

  // The child has executed the plugin or given up by now; a report says which.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0].get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    waitForChild(pid);
    throw LaunchError("Cannot execute " + programName + ": " + errnoText(error));
  }
  child.exitNotice.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child.exitNotice) {
    const int pidfdError = errno;
    ::kill(pid, SIGKILL);
    waitForChild(pid);
    throw LaunchError("Cannot watch " + programName + ": " + errnoText(pidfdError));
  }
  // Exec keeps the process's start time, so this names the plugin for good.
  if (observer) observer(pid, vorne::qrel::processStartTime(pid).value_or(0));
  return child;
}

CollectedOutput collectOutput(const LaunchedChild& child, std::size_t limit) {
  CollectedOutput collected;
  std::vector<char> buffer(1 << 16);
  auto take = [&](ssize_t n) {
    collected.totalBytes += static_cast<std::size_t>(n);
    const std::size_t room = limit - collected.bytes.size();
    collected.bytes.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
  };
  for (;;) {
    pollfd fds[2] = {{child.output.get(), POLLIN, 0}, {child.exitNotice.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return collected;
    }
    if (fds[1].revents != 0) {
      // Everything the child wrote before it ended is in the pipe now. Take
      // that much and stop: what a descendant that inherited the output
      // writes later is not waited for.
      int available = 0;
      if (::ioctl(child.output.get(), FIONREAD, &available) != 0) return collected;
      ::fcntl(child.output.get(), F_SETFL, ::fcntl(child.output.get(), F_GETFL) | O_NONBLOCK);
      std::size_t left = static_cast<std::size_t>(available);
      while (left > 0) {
        const ssize_t n = ::read(child.output.get(), buffer.data(), std::min(left, buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take(n);
        left -= static_cast<std::size_t>(n);
      }
      return collected;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(child.output.get(), buffer.data(), buffer.size());
      if (n > 0) {
        take(n);
      } else if (n == 0 || errno != EINTR) {
        return collected;
      }
    }
  }
}

std::optional<int> waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

}  // namespace valdrin::service
