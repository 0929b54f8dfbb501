#include "platform/messagetracer/tracer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/facts/os_version.h"
#include "platform/messagetracer/files.h"
#include "platform/messagetracer/record.h"

namespace vorne::messagetracer {

namespace {

vorne::log::internal::TestDestination& testDestination() {
  static vorne::log::internal::TestDestination destination;
  return destination;
}

std::string encodeNow(std::string_view domain, int level, const std::vector<std::string>& keysAndValues) {
  return encodeRecord(domain, level, keysAndValues, std::chrono::system_clock::now(), ::getpid(), ::geteuid());
}

void record(std::string_view domain, int level, const std::vector<std::string>& keysAndValues) {
  const std::optional<std::string> redirected = testDestination().get();
  if (!redirected) {
    // Only a Vorne machine has the tracer log: a program run on a developer's
    // host must never create or write its /var/log.
    if (!vorne::isVorneMachine()) return;
    const std::string path = kTracerPath;
    internal::appendRecord({path.substr(0, path.rfind('/'))}, domain, level, keysAndValues);
    return;
  }
  vorne::log::internal::appendLineToFile(*redirected, encodeNow(domain, level, keysAndValues));
}

}  // namespace

vorne::log::internal::LineFiles internal::tracerFiles() { return {kTracerFileName, kUserTracerSuffix}; }

void internal::appendRecord(const vorne::log::internal::LogLocation& location, std::string_view domain, int level,
                            const std::vector<std::string>& keysAndValues) noexcept {
  try {
    vorne::log::internal::appendLine(location, tracerFiles(), encodeNow(domain, level, keysAndValues));
  } catch (...) {
    // Out of memory while building the line: the record is lost, the caller goes on.
  }
}

void logKeyed(std::string_view domain, int level, const std::vector<std::string>& keysAndValues) noexcept {
  const int savedErrno = errno;
  try {
    record(domain, level, keysAndValues);
  } catch (...) {
    // A lost record never reaches the caller.
  }
  errno = savedErrno;
}

void setDestinationForTesting(std::optional<std::string> path) { testDestination().set(std::move(path)); }

}  // namespace vorne::messagetracer
