#include "platform/analytics/analytics.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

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
  const std::optional<std::string> redirected = testDestination().get();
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

void setDestinationForTesting(std::optional<std::string> path) { testDestination().set(std::move(path)); }

}  // namespace vorne::analytics
