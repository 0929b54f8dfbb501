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
#include "platform/log/log.h"

namespace vorne::analytics {

namespace {

using vorne::log::internal::LogLocation;
using vorne::log::internal::WriterFile;

std::mutex& destinationLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string>& testDestination() {
  static std::optional<std::string> path;
  return path;
}

const vorne::log::Log& sinkLog() {
  static const vorne::log::Log log("com.orvel.analytics", "sink");
  return log;
}

// The whole line in one write call: appends of one call are not interleaved
// with other writers' appends. A short write is not continued, since a second
// call could land after another process's line.
void writeLine(int fd, std::string line) {
  line += '\n';
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

std::string encodeAndReport(std::string_view name, const vorne::Dictionary& payload) {
  auto encoded = internal::encodeEvent(name, payload, std::chrono::system_clock::now(), ::getpid(), ::geteuid());
  for (const auto& key : encoded.leftOutKeys) {
    sinkLog().write(vorne::log::Type::Error, "event " + std::string(name) + ": payload entry " + key +
                                                 " has no analytics form and was left out");
  }
  return std::move(encoded.line);
}

// The file at `path` as a test destination: never through a link, a regular file.
vorne::UniqueFd openTestFile(const std::string& path) {
  vorne::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return fd;
}

}  // namespace

void internal::appendEvent(const LogLocation& location, std::string_view name,
                           const vorne::Dictionary& payload) noexcept {
  const int savedErrno = errno;
  try {
    const WriterFile file =
        vorne::log::internal::openWriterFile(location, ::geteuid(), kAnalyticsFileName, kUserAnalyticsSuffix);
    if (file.file) writeLine(file.file.get(), encodeAndReport(name, payload));
  } catch (...) {
    // Out of memory while building the line: the event is lost, the caller goes on.
  }
  errno = savedErrno;
}

void send(std::string_view name, const vorne::Dictionary& payload) noexcept {
  std::optional<std::string> redirected;
  {
    std::lock_guard guard(destinationLock());
    redirected = testDestination();
  }
  if (!redirected) {
    // Only a Vorne machine has the sink: a program run on a developer's host
    // must never create or write its /var/log.
    if (!vorne::isVorneMachine()) return;
    const std::string path = kAnalyticsPath;
    internal::appendEvent({path.substr(0, path.rfind('/'))}, name, payload);
    return;
  }
  const int savedErrno = errno;
  try {
    const auto fd = openTestFile(*redirected);
    if (fd) writeLine(fd.get(), encodeAndReport(name, payload));
  } catch (...) {
  }
  errno = savedErrno;
}

void setDestinationForTesting(std::optional<std::string> path) {
  std::lock_guard guard(destinationLock());
  testDestination() = std::move(path);
}

}  // namespace vorne::analytics
