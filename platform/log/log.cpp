#include "platform/log/log.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/facts/os_version.h"
#include "platform/log/entry.h"
#include "platform/log/line.h"
#include "platform/log/location.h"
#include "platform/log/segment.h"

namespace vorne::log {

namespace {

using internal::Destination;
using internal::Segment;
using internal::SignpostFields;

// A removed log, and a changed effective uid, are noticed within this time;
// checking on every entry would cost system calls per line.
constexpr auto kRecheckInterval = std::chrono::milliseconds(100);

bool mirrorRequested() {
  const char* value = std::getenv(kMirrorVariable);
  return value && *value;
}

// One write call for the whole line: appends of one call are not interleaved
// with other writers' appends. A short write is not continued, because a
// second call could land after another process's line.
void writeWhole(int fd, std::string_view line) {
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

// Everything this process's entries need that is costly to learn: who it is
// (read once, again after fork) and where its entries go (its log and its
// segment, kept between entries). All of it under `lock`, but for the two
// flags the dropped-entry check reads without it.
struct ProcessWriter {
  std::mutex lock;
  std::optional<std::string> testDestination;

  bool identityRead = false;
  uid_t euid = 0;
  pid_t pid = 0;
  std::string processName;
  std::string processFields;

  bool resolved = false;
  Destination destination;
  std::unique_ptr<Segment> segment;
  std::chrono::steady_clock::time_point checked;

  // True while entries have nowhere to go: such an entry costs two loads.
  std::atomic<bool> dropping{false};
  std::atomic<bool> mirror{false};

  void readIdentity() {
    pid = ::getpid();
    euid = ::geteuid();
    processName = program_invocation_short_name;
    processFields = internal::processFields(pid, processName);
    identityRead = true;
  }

  bool mainLogRemoved() const {
    struct stat status {};
    return ::fstat(destination.mainLog.get(), &status) != 0 || status.st_nlink == 0;
  }

  // The writer leaves its destination: its segment's lines go to that log,
  // also to a log removed meanwhile (they were recorded before the removal);
  // a segment removed with its log takes them along.
  void release() {
    if (segment && destination.mainLog && !segment->removed()) segment->foldAndRemove(destination.mainLog.get());
    segment.reset();
    destination = {};
  }

  void resolve() {
    release();
    if (testDestination) {
      if (!testDestination->empty()) destination = internal::openFileDestination(*testDestination, euid);
    } else if (isVorneMachine()) {
      // Only a Vorne machine has a system log: a program run on a developer's
      // Linux host must never create or write its /var/log.
      destination = internal::openDestination(internal::systemLocation(), euid);
    }
    if (destination.mainLog && destination.segments) {
      internal::foldDeadSegments(destination.segments.get(), destination.mainLog.get(), destination.segmentOwner);
      segment = Segment::create(destination.segments.get());
    }
    resolved = true;
    checked = std::chrono::steady_clock::now();
    mirror.store(mirrorRequested(), std::memory_order_relaxed);
    dropping.store(!destination.mainLog, std::memory_order_relaxed);
  }

  // Makes the identity and the destination current before an entry.
  void refresh() {
    if (!identityRead) readIdentity();
    if (resolved && destination.mainLog) {
      const auto now = std::chrono::steady_clock::now();
      if (now - checked >= kRecheckInterval) {
        checked = now;
        const uid_t current = ::geteuid();
        if (current != euid || mainLogRemoved() || (segment && segment->removed())) {
          euid = current;
          resolved = false;
        }
      }
    }
    if (!resolved) resolve();
  }

  // Records one line made of `pieces`: in the segment, in a fresh segment
  // when this one is full, else appended to the log itself.
  void record(std::initializer_list<std::string_view> pieces) {
    if (!destination.mainLog) return;
    if (segment && segment->append(pieces)) return;
    std::size_t length = 0;
    for (const auto piece : pieces) length += piece.size();
    // Full: its lines go to the log and it fills again; when they cannot
    // (no room on the disk), the line goes to the log directly.
    if (segment && length <= internal::kLongestRecordedLine && segment->fold(destination.mainLog.get()) &&
        segment->append(pieces)) {
      return;
    }
    std::string line;
    line.reserve(length + 1);
    for (const auto piece : pieces) line += piece;
    line += '\n';
    writeWhole(destination.mainLog.get(), line);
  }

  // A forked child starts as a new writer: its own pid, its own segment.
  // This runs inside fork, where the child may not touch the heap (another
  // thread of the parent may have held an allocator lock): the abandoned
  // segment is freed by the child's next resolve, and without a destination
  // it is never folded there.
  void forgetAfterFork() {
    if (segment) segment->abandonAfterFork();
    destination = {};
    identityRead = false;
    resolved = false;
    dropping.store(false, std::memory_order_relaxed);
  }
};

ProcessWriter& processWriter() {
  // Kept for the process's life in static storage, never destroyed: threads
  // may log while the process exits.
  alignas(ProcessWriter) static unsigned char storage[sizeof(ProcessWriter)];
  static ProcessWriter* const writer = [] {
    auto* made = new (storage) ProcessWriter;
    // The lock is held across fork so that no entry is half recorded in the
    // child's copy of the state.
    ::pthread_atfork([] { processWriter().lock.lock(); }, [] { processWriter().lock.unlock(); },
                     [] {
                       ProcessWriter& child = processWriter();
                       child.forgetAfterFork();
                       child.lock.unlock();
                     });
    return made;
  }();
  return *writer;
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

void mirror(Entry entry) {
  if (entry.privacy == Privacy::Private) entry.message = kRedactedText;
  writeToStandardError(formatEntry(entry) + '\n');
}

Entry entryOf(std::string_view subsystem, std::string_view category, Type type, Privacy privacy,
              std::string_view message, const std::optional<SignpostFields>& signpost) {
  Entry entry;
  entry.subsystem = subsystem;
  entry.category = category;
  entry.type = type;
  entry.privacy = privacy;
  entry.message = message;
  if (signpost) {
    entry.signpost = signpost->kind;
    entry.signpostName = signpost->name;
    entry.signpostId = signpost->id;
  }
  return entry;
}

// Whether the entry will be dropped is known before anything is formatted.
void record(const Log& handle, std::string_view storedFields, Type type, Privacy privacy, std::string_view message,
            const std::optional<SignpostFields>& signpost) noexcept {
  ProcessWriter& writer = processWriter();
  if (writer.dropping.load(std::memory_order_relaxed) && !writer.mirror.load(std::memory_order_relaxed)) return;
  const int savedErrno = errno;
  try {
    thread_local std::string entryFields;
    entryFields.clear();
    internal::appendEntryFields(entryFields, type, privacy, message, signpost);
    char time[internal::kTimeTextSize];
    bool mirrored;
    pid_t pid;
    std::string processName;
    {
      std::lock_guard guard(writer.lock);
      writer.refresh();
      // Stamped under the lock, so a segment's lines are in time order.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      internal::formatTime(now, time);
      writer.record({internal::kLineStart, std::string_view(time, sizeof time), internal::kTimeEnd,
                     writer.processFields, storedFields, entryFields});
      mirrored = writer.mirror.load(std::memory_order_relaxed);
      if (mirrored) {
        pid = writer.pid;
        processName = writer.processName;
      }
    }
    if (mirrored) {
      Entry entry = entryOf(handle.subsystem(), handle.category(), type, privacy, message, signpost);
      entry.time.assign(time, sizeof time);
      entry.pid = pid;
      entry.process = std::move(processName);
      mirror(std::move(entry));
    }
  } catch (...) {
    // Out of memory while building the line: the entry is lost, the caller goes on.
  }
  // Callers read errno after logging (to describe a failed call), so logging leaves it alone.
  errno = savedErrno;
}

}  // namespace

void internal::appendEntry(const LogLocation& location, Entry entry, WriterEnd end) noexcept {
  const int savedErrno = errno;
  try {
    const timespec now = [] {
      timespec time{};
      ::clock_gettime(CLOCK_REALTIME, &time);
      return time;
    }();
    char time[kTimeTextSize];
    formatTime(now, time);
    entry.time.assign(time, sizeof time);
    entry.pid = ::getpid();
    entry.process = program_invocation_short_name;
    const Destination destination = openDestination(location, ::geteuid());
    if (destination.mainLog) {
      const std::string line = encodeEntry(entry);
      std::unique_ptr<Segment> segment;
      if (destination.segments) {
        foldDeadSegments(destination.segments.get(), destination.mainLog.get(), destination.segmentOwner);
        segment = Segment::create(destination.segments.get());
      }
      if (segment && segment->append({line})) {
        if (end == WriterEnd::FoldsSegment) segment->foldAndRemove(destination.mainLog.get());
      } else {
        writeWhole(destination.mainLog.get(), line + '\n');
      }
    }
    if (mirrorRequested()) mirror(std::move(entry));
  } catch (...) {
  }
  errno = savedErrno;
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      storedFields_(internal::handleFields(subsystem_, category_)) {}

std::shared_ptr<Log> Log::defaultLog() {
  static const auto log = std::make_shared<Log>("", "");
  return log;
}

void Log::write(Type type, std::string_view message, Privacy privacy) const noexcept {
  record(*this, storedFields_, type, privacy, message, std::nullopt);
}

void Log::signpost(SignpostKind kind, std::string_view name, SignpostId id, std::string_view message,
                   Privacy privacy) const noexcept {
  record(*this, storedFields_, Type::Default, privacy, message, SignpostFields{kind, name, id});
}

std::string destination() {
  {
    ProcessWriter& writer = processWriter();
    std::lock_guard lock(writer.lock);
    if (writer.testDestination) return *writer.testDestination;
  }
  const uid_t writer = ::geteuid();
  if (writer == 0) return kSystemLogPath;
  return std::string(kUserLogFolder) + "/" + internal::userLogName(writer);
}

void setDestinationForTesting(std::optional<std::string> path) {
  ProcessWriter& writer = processWriter();
  std::lock_guard lock(writer.lock);
  writer.testDestination = std::move(path);
  writer.release();
  writer.resolved = false;
  writer.dropping.store(false, std::memory_order_relaxed);
}

}  // namespace vorne::log
