#include "engine/core/logging/engine_log.h"

#include <atomic>
#include <string>

#include "engine/core/logging/tracer_domains.h"
#include "platform/log/log.h"
#include "platform/messagetracer/tracer.h"

namespace valdrin::engine {

namespace {

std::atomic<bool>& runningAsRootFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void logError(std::string_view message) noexcept {
  try {
    const std::string text(message);
    vorne::messagetracer::logKeyed(kTracerErrorDomain, kTracerLevel, {kTracerErrorKey, text});
    vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, "err " + text);
  } catch (...) {
    // Out of memory while copying the message: logging never stops the engine.
  }
}

void logErrorMessage(std::string_view message) noexcept { logError(message); }

void debugLog(std::string_view) noexcept {}

void verboseLog(std::string_view) noexcept {}

const std::string& defaultPermissionString() {
  static const std::string text = "undefined";
  return text;
}

bool runningAsRoot() noexcept { return runningAsRootFlag().load(std::memory_order_relaxed); }

void setRunningAsRoot(bool isRoot) noexcept { runningAsRootFlag().store(isRoot, std::memory_order_relaxed); }

}  // namespace valdrin::engine
