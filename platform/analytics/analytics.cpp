#include "platform/analytics/analytics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/analytics/line.h"
#include "platform/analytics/sink.h"
#include "platform/facts/os_version.h"
#include "platform/log/line_files.h"
#include "platform/log/log.h"

namespace vorne::analytics {

namespace {

using vorne::log::internal::LogLocation;

vorne::log::internal::TestDestination& testDestination() {
  static vorne::log::internal::TestDestination destination;
  return destination;
}

const vorne::log::Log& sinkLog() {
  static const vorne::log::Log log("com.orvel.analytics", "sink");
  return log;
}

std::string lineAndReport(std::string_view name, const EncodedPayload& payload) {
  for (const auto& key : payload.leftOutKeys) {
    sinkLog().write(vorne::log::Type::Error, "event " + std::string(name) + ": payload entry " + key +
                                                 " has no analytics form and was left out");
  }
  return internal::eventLine(name, payload, std::chrono::system_clock::now(), ::getpid(), ::geteuid());
}

}  // namespace

void internal::appendEvent(const LogLocation& location, std::string_view name,
                           const vorne::Dictionary& payload) noexcept {
  const int savedErrno = errno;
  try {
    vorne::log::internal::appendLine(location, {kAnalyticsFileName, kUserAnalyticsSuffix},
                                     lineAndReport(name, encodePayload(payload)));
  } catch (...) {
    // Out of memory while building the line: the event is lost, the caller goes on.
  }
  errno = savedErrno;
}

namespace {

// A removed or replaced file, and a changed effective uid, are noticed
// within this time, as the unified log notices its own; checking on every
// event would cost the system calls that keeping the file open saves.
constexpr auto kRecheckInterval = std::chrono::milliseconds(100);

// The file this process's events go to, kept open between events as the log
// keeps its segment: opening it costs more system calls than the write.
struct KeptFile {
  std::mutex lock;
  std::string path;  // the test destination, or kAnalyticsPath
  uid_t writer = 0;
  pid_t process = 0;
  vorne::UniqueFd parent;  // the folder holding `name`, for the recheck
  std::string name;
  vorne::UniqueFd file;
  std::chrono::steady_clock::time_point checked;

  // The open file still is the one at its name.
  bool stillInPlace() const {
    struct stat opened {}, named {};
    return ::fstat(file.get(), &opened) == 0 && opened.st_nlink > 0 &&
           ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  }

  void open(const std::string& wanted, bool test) {
    file.reset();
    parent.reset();
    path = wanted;
    writer = ::geteuid();
    process = ::getpid();
    checked = std::chrono::steady_clock::now();
    if (test) {
      const auto slash = wanted.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : wanted.substr(0, slash);
      parent.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      name = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
      file = vorne::log::internal::openTestFile(wanted);
      return;
    }
    vorne::log::internal::WriterFile opened = vorne::log::internal::openWriterFile({wanted.substr(0, wanted.rfind('/'))}, writer,
                                                             internal::kAnalyticsFileName, kUserAnalyticsSuffix);
    parent = std::move(opened.parent);
    name = std::move(opened.name);
    file = std::move(opened.file);
  }

  // The file for the next event, opened again when it is not this process's
  // current one any more.
  int current(const std::string& wanted, bool test) {
    const auto now = std::chrono::steady_clock::now();
    bool fresh = file && parent && path == wanted && process == ::getpid();
    if (fresh && now - checked >= kRecheckInterval) {
      checked = now;
      fresh = writer == ::geteuid() && stillInPlace();
    }
    if (!fresh) open(wanted, test);
    return file.get();
  }
};

KeptFile& keptFile() {
  // Never destroyed: threads may send while the process exits.
  static KeptFile* const kept = new KeptFile;
  return *kept;
}

}  // namespace

void sendEncoded(std::string_view name, const EncodedPayload& payload) noexcept {
  const std::optional<std::string> redirected = testDestination().get();
  // Only a Vorne machine has the sink: a program run on a developer's host
  // must never create or write its /var/log.
  if (!redirected && !vorne::isVorneMachine()) return;
  const int savedErrno = errno;
  try {
    std::string line = lineAndReport(name, payload);
    KeptFile& kept = keptFile();
    std::lock_guard guard(kept.lock);
    const int fd = kept.current(redirected ? *redirected : std::string(kAnalyticsPath), redirected.has_value());
    if (fd >= 0) vorne::log::internal::writeWholeLine(fd, std::move(line));
  } catch (...) {
    // Out of memory while building the line: the event is lost, the caller goes on.
  }
  errno = savedErrno;
}

void send(std::string_view name, const vorne::Dictionary& payload) noexcept {
  const int savedErrno = errno;
  try {
    sendEncoded(name, encodePayload(payload));
  } catch (...) {
    // Out of memory while encoding: the event is lost, the caller goes on.
  }
  errno = savedErrno;
}

void setDestinationForTesting(std::optional<std::string> path) { testDestination().set(std::move(path)); }

}  // namespace vorne::analytics
