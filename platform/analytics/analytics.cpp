#include "platform/analytics/analytics.h"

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

std::string encodeAndReport(std::string_view name, const vorne::Dictionary& payload) {
  auto encoded = internal::encodeEvent(name, payload, std::chrono::system_clock::now(), ::getpid(), ::geteuid());
  for (const auto& key : encoded.leftOutKeys) {
    sinkLog().write(vorne::log::Type::Error, "event " + std::string(name) + ": payload entry " + key +
                                                 " has no analytics form and was left out");
  }
  return std::move(encoded.line);
}

}  // namespace

void internal::appendEvent(const LogLocation& location, std::string_view name,
                           const vorne::Dictionary& payload) noexcept {
  const int savedErrno = errno;
  try {
    vorne::log::internal::appendLine(location, {kAnalyticsFileName, kUserAnalyticsSuffix},
                                     encodeAndReport(name, payload));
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
    vorne::log::internal::appendLineToFile(*redirected, encodeAndReport(name, payload));
  } catch (...) {
  }
  errno = savedErrno;
}

void setDestinationForTesting(std::optional<std::string> path) {
  std::lock_guard guard(destinationLock());
  testDestination() = std::move(path);
}

}  // namespace vorne::analytics
