#include "framework/runtime/utilities/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/process_launch.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {
namespace {

struct Pipe {
  vorne::UniqueFd read;
  vorne::UniqueFd write;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{vorne::UniqueFd(fds[0]), vorne::UniqueFd(fds[1])};
}

// One output stream of the command: its pipe's reading end and what came out.
struct Stream {
  vorne::UniqueFd fd;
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
  // Decoded as a whole, with invalid bytes as U+FFFD, rather than chunk by
  // chunk with undecodable chunks dropped: reads need not end on a character
  // boundary, so dropping would lose valid text depending on timing, and a
  // stray byte would take a whole chunk of good lines with it.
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

using Clock = std::chrono::steady_clock;

// The poll timeout in milliseconds until `deadline` (none: -1), at most
// `most` when that is not -1.
int pollTimeout(const std::optional<Clock::time_point>& deadline, int most) {
  if (!deadline) return most;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  const auto bounded = std::clamp<long long>(left, 0, most < 0 ? 60'000 : most);
  return static_cast<int>(bounded);
}

// Reads both streams until the command has exited, then what is left in them.
// Past the deadline the command is killed; answers whether it was.
bool collectUntilExit(pid_t pid, Stream& output, Stream& error, const std::optional<Clock::time_point>& deadline) {
  // A descriptor that becomes readable when the child exits; without one
  // (an old kernel) the loop looks at the child every few milliseconds.
  const vorne::UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  bool killed = false;
  // With a deadline the loop runs until the command exits, even once both
  // pipes are closed: a command that closed them may still hang.
  while (!exited && (output.fd || error.fd || (deadline && !killed))) {
    if (deadline && !killed && Clock::now() >= *deadline) {
      // Not reaped yet, so the pid still names our own child.
      ::kill(pid, SIGKILL);
      killed = true;
      if (!output.fd && !error.fd) break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    for (Stream* stream : {&output, &error}) {
      fds[count++] = {stream->fd ? stream->fd.get() : -1, POLLIN, 0};
    }
    if (exitFd) fds[count++] = {exitFd.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, pollTimeout(killed ? std::nullopt : deadline, exitFd ? -1 : 20));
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
  return killed;
}

}  // namespace

CapturedOutput launchCapturingOutput(VDLaunchProcess& command, std::size_t outputLimit,
                                     std::optional<std::chrono::milliseconds> timeLimit) {
  std::optional<Clock::time_point> deadline;
  if (timeLimit) deadline = Clock::now() + *timeLimit;
  auto outputPipe = makePipe();
  auto errorPipe = makePipe();
  if (!outputPipe || !errorPipe) throw ProcessLaunchError(errno, "Unable to make the output pipes");
  command.standardOutput = outputPipe->write.get();
  command.standardError = errorPipe->write.get();
  command.processrun();
  // Our copies of the writing ends must go, or the pipes never reach end of file.
  outputPipe->write.reset();
  errorPipe->write.reset();

  Stream output{std::move(outputPipe->read), {}, outputLimit};
  Stream error{std::move(errorPipe->read), {}, outputLimit};
  for (Stream* stream : {&output, &error}) {
    ::fcntl(stream->fd.get(), F_SETFL, ::fcntl(stream->fd.get(), F_GETFL) | O_NONBLOCK);
  }
  const bool timedOut = collectUntilExit(command.processIdentifier(), output, error, deadline);
  const std::int32_t status = command.waitUntilExit();
  return CapturedOutput{std::move(output.bytes), std::move(error.bytes), status, timedOut};
}

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::size_t outputLimit) {
  CommandResult failed{{}, {}, -1};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failed;

  VDLaunchProcess command(path);
  command.arguments = arguments;
  // Nothing of the caller's environment reaches the tool: its output must not
  // depend on the caller's locale or on variables that steer a loader.
  command.environment = std::map<std::string, std::string>{{"LC_CTYPE", "C"}, {"LC_ALL", ""}, {"LANG", ""}};
  CapturedOutput captured;
  try {
    captured = launchCapturingOutput(command, outputLimit);
  } catch (const ProcessLaunchError&) {
    return failed;
  }
  return CommandResult{splitLines(captured.output), splitLines(captured.error), captured.status};
}

}  // namespace valdrin
