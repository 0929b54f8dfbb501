#include "framework/runtime/utilities/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "framework/runtime/utilities/hex.h"

namespace valdrin {
namespace {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

// One output stream of the command: its pipe's reading end and what came out.
struct Stream {
  Descriptor fd;
  std::string bytes;
  std::size_t limit;

  // Reads at most one chunk of what is there now; the caller polls again for
  // more, so a writer that never pauses cannot hold it here. At end of file
  // or on an error the stream is closed. Returns the number of bytes read.
  std::size_t readChunk(std::size_t most = kChunk) {
    char buffer[kChunk];
    for (;;) {
      const ssize_t count = ::read(fd.get(), buffer, std::min(most, sizeof buffer));
      if (count > 0) {
        const std::size_t room = limit - std::min(limit, bytes.size());
        bytes.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(count)));
        return static_cast<std::size_t>(count);
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      fd.reset();
      return 0;
    }
  }

  // Reads what the pipe holds now and nothing written after this call: a
  // process that the command left behind may write into it for ever.
  void drainPending() {
    if (!fd) return;
    int pending = 0;
    if (::ioctl(fd.get(), FIONREAD, &pending) != 0) return;
    auto left = static_cast<std::size_t>(std::max(pending, 0));
    while (left > 0 && fd) {
      const std::size_t count = readChunk(left);
      if (count == 0) break;
      left -= std::min(left, count);
    }
  }

  static constexpr std::size_t kChunk = 65536;
};

std::vector<std::string> splitLines(const std::string& bytes) {
  const std::string text = repairedUtf8(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string::npos) break;
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Launches the command with standard output and error on the given pipes.
std::optional<pid_t> launch(const std::string& path, const std::vector<std::string>& arguments, int outputFd,
                            int errorFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Nothing of the caller's environment reaches the tool: its output must not
  // depend on the caller's locale or on variables that steer a loader.
  char* envp[] = {const_cast<char*>("LC_CTYPE=C"), const_cast<char*>("LC_ALL="), const_cast<char*>("LANG="),
                  nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  // A caller that blocks or ignores signals (for its own signal sources) must
  // not hand that on to the tool.
  bool prepared = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
                  posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
                  posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO) == 0 &&
                  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
  pid_t pid = -1;
  if (prepared) prepared = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!prepared) return std::nullopt;
  return pid;
}

// Reads both streams until the command has exited, then what is left in them.
void collectUntilExit(pid_t pid, Stream& output, Stream& error) {
  // A descriptor that becomes readable when the child exits; without one
  // (an old kernel) the loop looks at the child every few milliseconds.
  const Descriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  while (!exited && (output.fd || error.fd)) {
    pollfd fds[3];
    nfds_t count = 0;
    for (Stream* stream : {&output, &error}) {
      fds[count++] = {stream->fd ? stream->fd.get() : -1, POLLIN, 0};
    }
    if (exitFd) fds[count++] = {exitFd.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, exitFd ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) output.readChunk();
    if (fds[1].revents != 0) error.readChunk();
    if (exitFd) {
      exited = fds[2].revents != 0;
    } else {
      siginfo_t info{};
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
  }
  // Everything the command wrote before it ended is in the pipes now; a
  // process it left behind may hold them open for ever, so read only what is
  // there and stop.
  output.drainPending();
  error.drainPending();
}

std::int32_t waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

}  // namespace

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::size_t outputLimit) {
  CommandResult failed{{}, {}, -1};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failed;

  auto outputPipe = makePipe();
  auto errorPipe = makePipe();
  if (!outputPipe || !errorPipe) return failed;
  const auto pid = launch(path, arguments, outputPipe->write.get(), errorPipe->write.get());
  if (!pid) return failed;
  // Our copies of the writing ends must go, or the pipes never reach end of file.
  outputPipe->write.reset();
  errorPipe->write.reset();

  Stream output{std::move(outputPipe->read), {}, outputLimit};
  Stream error{std::move(errorPipe->read), {}, outputLimit};
  for (Stream* stream : {&output, &error}) {
    ::fcntl(stream->fd.get(), F_SETFL, ::fcntl(stream->fd.get(), F_GETFL) | O_NONBLOCK);
  }
  collectUntilExit(*pid, output, error);
  const std::int32_t status = waitForExit(*pid);
  return CommandResult{splitLines(output.bytes), splitLines(error.bytes), status};
}

}  // namespace valdrin
