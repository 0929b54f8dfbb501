/*
 * Sends log text and signposts to one shared unified log handle, and makes two process-wide
 * handles for lower-level code. The named methods and emit meet in write, which turns the public
 * flag into a privacy value and drops the text when there is no handle. Copies of a logger share
 * the handle until one of them is given another.
 */
#include "framework/runtime/logger/logger.h"

#include <cstdlib>

namespace valdrin {

using vorne::log::Privacy;
using vorne::log::Type;

VDLogger::VDLogger(const std::string& category) : VDLogger(kFrameworkLogSubsystem, category) {}

VDLogger::VDLogger(const std::string& subsystem, const std::string& category)
    : log_(std::make_shared<vorne::log::Log>(subsystem, category)) {}

VDLogger::VDLogger(VDLogHandle log) : log_(std::move(log)) {}

VDLogHandle VDLogger::logger() const { return log_; }

void VDLogger::setLogger(VDLogHandle log) { log_ = std::move(log); }

void VDLogger::write(Type type, std::string_view message, bool isPublic) const {
  if (!log_) return;
  log_->write(type, message, isPublic ? Privacy::Public : Privacy::Private);
}

void VDLogger::emit(std::string_view message, VDLogLevel level, bool isPublic) {
  // The level is reduced to its log type here, so Warning and Error entries look the same in the
  // log.
  write(level.toOSLogType(), message, isPublic);
}

void VDLogger::trace(std::string_view /*message*/) {}

void VDLogger::debug(std::string_view message, bool isPublic) { write(Type::Debug, message, isPublic); }

void VDLogger::panic(std::string_view message, bool isPublic) {
  // A virtual call, so an override sees the text before the process ends. With a null handle the
  // text is dropped, but the abort still happens.
  critical(message, isPublic);
  std::abort();
}

void VDLogger::critical(std::string_view message, bool isPublic) { write(Type::Fault, message, isPublic); }

void VDLogger::info(std::string_view message, bool isPublic) { write(Type::Info, message, isPublic); }

void VDLogger::error(std::string_view message, bool isPublic) { write(Type::Error, message, isPublic); }

void VDLogger::warning(std::string_view message, bool isPublic) { write(Type::Error, message, isPublic); }

void VDLogger::notice(std::string_view message, bool isPublic) { write(Type::Default, message, isPublic); }

void VDLogger::signpostBegin(std::string_view name) {
  if (!log_) return;
  log_->signpost(vorne::log::SignpostKind::Begin, name, vorne::log::kExclusiveSignpostId, kSignpostMessage);
}

void VDLogger::signpostEnd(std::string_view name) {
  if (!log_) return;
  log_->signpost(vorne::log::SignpostKind::End, name, vorne::log::kExclusiveSignpostId, kSignpostMessage);
}

}  // namespace valdrin

namespace {

// Made on first use and never destroyed: library code may log from threads
// that are still running while the process exits. The caller keeps the holder
// itself in a static, so the leak checker sees it reachable.
std::shared_ptr<vorne::log::Log>* processLog(const char* subsystem, const char* category) {
  auto* log = new std::shared_ptr<vorne::log::Log>(std::make_shared<vorne::log::Log>(subsystem, category));
  if (!*log) *log = vorne::log::Log::defaultLog();
  return log;
}

}  // namespace

extern "C" vorne::log::Log* valdrinGetVDPLog(void) {
  // The static is initialised once even when several threads make the first call. The returned
  // pointer is borrowed from the kept holder, so callers must not delete it.
  static std::shared_ptr<vorne::log::Log>* const log = processLog("com.orvel.valdrin", "libValdrinPayloads");
  return log->get();
}

extern "C" vorne::log::Log* valdrinGetBehaviorLog(void) {
  // A separate holder from the one above; the two subsystems differ only in the case of one
  // letter.
  static std::shared_ptr<vorne::log::Log>* const log = processLog("com.orvel.Valdrin", "behavior");
  return log->get();
}
