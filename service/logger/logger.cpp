/*
 * Writes log lines and signposts to a shared handle that can be swapped or cleared later. The
 * level methods pass through emit, which turns the level into a log type and writes the message as
 * public text. With no handle, lines and signposts are dropped without an error.
 */
#include "service/logger/logger.h"

#include <cstdlib>

namespace valdrin::service {

VDLogger::VDLogger(const std::string& subsystem, const std::string& category)
    : log_(std::make_shared<vorne::log::Log>(subsystem, category)) {}

VDLogger::VDLogger(const std::string& category) : VDLogger(kServiceLogSubsystem, category) {}

VDLogger::VDLogger(VDLogHandle log) : log_(std::move(log)) {}

VDLogHandle VDLogger::logger() const { return log_; }

void VDLogger::setLogger(VDLogHandle log) { log_ = std::move(log); }

void VDLogger::emit(std::string_view message, VDLogLevel level) {
  // The local copy keeps the log alive until the write returns.
  const VDLogHandle log = logger();
  if (!log) return;
  log->write(level.toOSLogType(), message, vorne::log::Privacy::Public);
}

void VDLogger::trace(std::string_view) {}

void VDLogger::debug(std::string_view message) { emit(message, VDLogLevel::Debug); }

void VDLogger::panic(std::string_view message) {
  // The message must go out first, since abort ends the process without returning; with no handle
  // the process still ends.
  critical(message);
  std::abort();
}

void VDLogger::critical(std::string_view message) { emit(message, VDLogLevel::Fault); }

void VDLogger::info(std::string_view message) { emit(message, VDLogLevel::Info); }

void VDLogger::error(std::string_view message) { emit(message, VDLogLevel::Error); }

// Warning and Error map to the same log type, so the written line is the same either way.
void VDLogger::warning(std::string_view message) { emit(message, VDLogLevel::Error); }

void VDLogger::notice(std::string_view message) { emit(message, VDLogLevel::Default); }

void VDLogger::log(std::string_view message) { notice(message); }

// A logger whose handle was cleared skips its signposts rather than failing.
void VDLogger::signpostBegin(std::string_view name) {
  if (const VDLogHandle log = logger()) {
    log->signpost(vorne::log::SignpostKind::Begin, name, vorne::log::kExclusiveSignpostId, kSignpostMessage);
  }
}

void VDLogger::signpostEnd(std::string_view name) {
  if (const VDLogHandle log = logger()) {
    log->signpost(vorne::log::SignpostKind::End, name, vorne::log::kExclusiveSignpostId, kSignpostMessage);
  }
}

// The logger is made on the first call, and C++ runs that initialisation once even when threads
// race.
VDLogger& ValdrinLogger() {
  // Lives until the process ends, so lines written while it exits still go out.
  static VDLogger* const logger = new VDLogger(kServiceLogCategory);
  return *logger;
}

}  // namespace valdrin::service
