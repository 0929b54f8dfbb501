#include "platform/log/log.h"

#include <fcntl.h>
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

namespace vorne::log {

namespace {

// The system log folder is made by the first root writer; the file is readable
// by root only because it keeps private text in the clear.
constexpr const char* kSystemLogFolder = "/var/log/vorne";
constexpr const char* kSystemLogFile = "system.log";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0640;

std::mutex destinationMutex;
std::optional<std::string> testDestination;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `name` inside the folder for appending, creating it with kFileMode.
// Neither the folder nor the file may be a symbolic link, and the file must be
// a regular file (O_NONBLOCK keeps a planted FIFO from blocking the writer).
int openForAppend(const std::string& folder, const std::string& name, bool createFolder) {
  bool madeFolder = false;
  if (createFolder) {
    madeFolder = ::mkdir(folder.c_str(), kFolderMode) == 0;
  }
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folderFd.get() < 0) return -1;
  // The process's umask must not narrow the modes other readers rely on.
  if (madeFolder) ::fchmod(folderFd.get(), kFolderMode);
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::openat(folderFd.get(), name.c_str(), flags | O_CREAT | O_EXCL, kFileMode);
  if (fd >= 0) {
    ::fchmod(fd, kFileMode);
  } else if (errno == EEXIST) {
    fd = ::openat(folderFd.get(), name.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int openDestination() {
  std::optional<std::string> redirected;
  {
    std::lock_guard lock(destinationMutex);
    redirected = testDestination;
  }
  if (!redirected) return openForAppend(kSystemLogFolder, kSystemLogFile, true);
  if (redirected->empty()) return -1;
  const auto slash = redirected->rfind('/');
  if (slash == std::string::npos) return openForAppend(".", *redirected, false);
  return openForAppend(slash == 0 ? "/" : redirected->substr(0, slash), redirected->substr(slash + 1), false);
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

void append(Entry entry) noexcept {
  const int savedErrno = errno;
  try {
    entry.time = json::dateText(std::chrono::system_clock::now(), 6);
    entry.pid = ::getpid();
    entry.process = program_invocation_short_name;
    FileDescriptor fd(openDestination());
    if (fd.get() >= 0) writeWhole(fd.get(), encodeEntry(entry) + '\n');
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
    append(std::move(entry));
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
    append(std::move(entry));
  } catch (...) {
  }
}

std::string destination() {
  std::lock_guard lock(destinationMutex);
  return testDestination.value_or(kSystemLogPath);
}

void setDestinationForTesting(std::optional<std::string> path) {
  std::lock_guard lock(destinationMutex);
  testDestination = std::move(path);
}

}  // namespace vorne::log
