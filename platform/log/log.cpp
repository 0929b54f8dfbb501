#include "platform/log/log.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/json/json.h"
#include "platform/log/entry.h"
#include "platform/posix/unique_fd.h"
#include "platform/log/location.h"
#include "platform/facts/os_version.h"

namespace vorne::log {

namespace {

std::mutex destinationMutex;
std::optional<std::string> testDestination;

// The descriptor this process's entries go to, kept open between entries: a
// process that logs thousands of lines (a walk, a process listing) must not
// pay an open and a close for each. It is opened again when the writer's
// effective uid or the test destination changes, or when the file was removed.
struct OpenDestination {
  std::shared_ptr<UniqueFd> file;  // null: entries are dropped
  std::optional<std::string> redirected;
  uid_t writer = 0;
  bool valid = false;
  std::chrono::steady_clock::time_point checked;  // when the file was last checked for removal
};
// A removed log is noticed within this time; checking on every entry would
// cost a system call per line.
constexpr auto kRemovalCheckInterval = std::chrono::milliseconds(100);
OpenDestination openDestination;

std::shared_ptr<UniqueFd> openFresh(const std::optional<std::string>& redirected, uid_t writer) {
  int fd = -1;
  if (!redirected) {
    // Only a Vorne machine has a system log: a program run on a developer's
    // Linux host must never create or write its /var/log.
    if (isVorneMachine()) fd = internal::openForAppend(internal::systemLocation(), writer);
  } else if (!redirected->empty()) {
    fd = internal::openFileForAppend(*redirected);
  }
  return fd < 0 ? nullptr : std::make_shared<UniqueFd>(fd);
}

bool removed(const UniqueFd& file) {
  struct stat status {};
  return ::fstat(file.get(), &status) != 0 || status.st_nlink == 0;
}

// The file this process's next entry goes to: the test destination when one is
// set, else the system log for root and the user's own log for anyone else.
std::shared_ptr<UniqueFd> destinationFile() {
  std::lock_guard lock(destinationMutex);
  const uid_t writer = ::geteuid();
  auto& current = openDestination;
  const auto now = std::chrono::steady_clock::now();
  bool stale = !current.valid || current.writer != writer || current.redirected != testDestination;
  if (!stale && current.file && now - current.checked >= kRemovalCheckInterval) {
    stale = removed(*current.file);
    current.checked = now;
  }
  if (stale) {
    current.file = openFresh(testDestination, writer);
    current.redirected = testDestination;
    current.writer = writer;
    current.valid = true;
    current.checked = now;
  }
  return current.file;
}

// One write call for the whole line: appends of one call are not interleaved
// with other writers' appends. A short write is not continued, because a
// second call could land after another process's line.
void writeWhole(int fd, const std::string& line) {
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

// Standard error may be a pipe nobody reads any more; a broken pipe must cost
// the mirrored line only, never the process.
void writeToStandardError(const std::string& line) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  writeWhole(STDERR_FILENO, line);
  if (!wasPending) {
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool mirrorRequested() {
  const char* value = std::getenv(kMirrorVariable);
  return value && *value;
}

// `location` is null for the process's own destination.
void append(Entry entry, const internal::LogLocation* location) noexcept {
  const int savedErrno = errno;
  try {
    entry.time = json::dateText(std::chrono::system_clock::now(), 6);
    entry.pid = ::getpid();
    entry.process = program_invocation_short_name;
    if (location) {
      UniqueFd fd(internal::openForAppend(*location, ::geteuid()));
      if (fd.get() >= 0) writeWhole(fd.get(), encodeEntry(entry) + '\n');
    } else if (auto file = destinationFile()) {
      writeWhole(file->get(), encodeEntry(entry) + '\n');
    }
    if (mirrorRequested()) {
      if (entry.privacy == Privacy::Private) entry.message = kRedactedText;
      writeToStandardError(formatEntry(entry) + '\n');
    }
  } catch (...) {
    // Out of memory while building the line: the entry is lost, the caller goes on.
  }
  // Callers read errno after logging (to describe a failed call), so logging leaves it alone.
  errno = savedErrno;
}

}  // namespace

void internal::appendEntry(const LogLocation& location, Entry entry) noexcept {
  try {
    append(std::move(entry), &location);
  } catch (...) {
  }
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::shared_ptr<Log> Log::defaultLog() {
  static const auto log = std::make_shared<Log>("", "");
  return log;
}

void Log::write(Type type, std::string_view message, Privacy privacy) const noexcept {
  try {
    Entry entry;
    entry.subsystem = subsystem_;
    entry.category = category_;
    entry.type = type;
    entry.privacy = privacy;
    entry.message = message;
    append(std::move(entry), nullptr);
  } catch (...) {
  }
}

void Log::signpost(SignpostKind kind, std::string_view name, SignpostId id, std::string_view message,
                   Privacy privacy) const noexcept {
  try {
    Entry entry;
    entry.subsystem = subsystem_;
    entry.category = category_;
    entry.type = Type::Default;
    entry.privacy = privacy;
    entry.message = message;
    entry.signpost = kind;
    entry.signpostName = name;
    entry.signpostId = id;
    append(std::move(entry), nullptr);
  } catch (...) {
  }
}

std::string destination() {
  {
    std::lock_guard lock(destinationMutex);
    if (testDestination) return *testDestination;
  }
  const uid_t writer = ::geteuid();
  if (writer == 0) return kSystemLogPath;
  return std::string(kUserLogFolder) + "/" + internal::userLogName(writer);
}

void setDestinationForTesting(std::optional<std::string> path) {
  std::lock_guard lock(destinationMutex);
  testDestination = std::move(path);
}

}  // namespace vorne::log
