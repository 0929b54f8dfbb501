/*
 * Sends the engine's errors and family results to two places: a record of keys and values for the
 * message tracer and a plain line for the general log. Tracer records built here pass through
 * writeTracerRecord, which checks the pairing before tracerLog hands them on. The logging calls
 * are noexcept, so those that build text catch what that may throw and give the record up through
 * dropped. The process-wide root flag also lives here, as an atomic.
 */
#include "engine/core/logging/engine_log.h"

#include <atomic>
#include <string>

#include "engine/core/logging/tracer_domains.h"
#include "platform/log/log.h"
#include "platform/messagetracer/tracer.h"

namespace valdrin::engine {

namespace {

// False until setRunningAsRoot is called.
std::atomic<bool>& runningAsRootFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// A plain line of the general log; the text is the argument, never the format.
void writeLine(const std::string& text) { vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, text); }

// Called from catch handlers inside noexcept functions, so an exception leaving it would end the
// process; building the text may itself throw.
void dropped(std::string_view domain) noexcept {
  try {
    debugLog("Dropped a message-tracer record of " + std::string(domain));
  } catch (...) {
    // Nothing more can be said without memory.
  }
}

// joined("a", "b") gives "a: b".
std::string joined(std::string_view context, std::string_view message) {
  std::string text(context);
  text += ": ";
  text += message;
  return text;
}

}  // namespace

void tracerLog(std::string_view domain, const std::vector<std::string>& arguments) noexcept {
  vorne::messagetracer::logKeyed(domain, kTracerLevel, arguments);
}

void writeTracerRecord(std::string_view domain, const std::vector<std::string>& keysAndValues) noexcept {
  // Keys and values alternate, so an odd count means a key without its value. The whole record is
  // given up rather than sent with shifted pairs.
  if (keysAndValues.size() % 2 != 0) {
    dropped(domain);
    return;
  }
  tracerLog(domain, keysAndValues);
}

void logError(std::string_view message) noexcept {
  try {
    const std::string text(message);
    writeTracerRecord(kTracerErrorDomain, {kTracerErrorKey, text});
    writeLine("err " + text);
  } catch (...) {
    dropped(kTracerErrorDomain);
  }
}

void logErrorMessage(std::string_view message) noexcept { logError(message); }

// The context goes to the tracer record only; the general log gets the bare message.
void logError(std::string_view context, std::string_view message) noexcept {
  try {
    writeTracerRecord(kTracerErrorDomain, {kTracerErrorKey, joined(context, message)});
    writeLine(std::string(message));
  } catch (...) {
    dropped(kTracerErrorDomain);
  }
}

void logRemediationError(std::string_view message, std::string_view family) noexcept {
  try {
    const std::string text = joined(family, message);
    writeTracerRecord(kTracerErrorDomain, {kTracerErrorKey, text});
    writeLine(text);
  } catch (...) {
    dropped(kTracerErrorDomain);
  }
}

void reportFamilyResult(std::string_view familyName, const std::vector<ActionRecord>& records) noexcept {
  // A family without records leaves no trace in either log.
  if (records.empty()) return;
  try {
    std::string text = "Found " + std::string(familyName) + " infection.\n";
    std::size_t found = 0;
    std::size_t removed = 0;
    std::size_t errors = 0;
    for (const auto& [path, action] : records) {
      text += path + ": " + action + "\n";
      // Each record counts as found, whatever its action. Records with "Log", "Delete" and "Delete
      // failed" give found 3, removed 1 and errors 1.
      ++found;
      if (action == "Delete") {
        ++removed;
      } else if (action == "Delete failed") {
        ++errors;
      }
    }
    writeTracerRecord(kTracerCompletionDomain, {kTracerErrorsFoundKey, std::to_string(errors), kTracerFilesFoundKey,
                                                std::to_string(found), kTracerFilesRemovedKey, std::to_string(removed)});
    writeTracerRecord(kTracerFamilyDomain, {kTracerFamilyRemovedKey, std::string(familyName)});
    writeLine(text);
  } catch (...) {
    dropped(kTracerCompletionDomain);
  }
}

// Hides the account name: "/Users/a/x" becomes "~/x" and "/Users/a" becomes "~", while
// "/Users/Shared/x" stays as it is.
std::string sanitizedPath(const vorne::FileURL& url) {
  const std::string& path = url.path();
  // The path is absolute and has no repeated "/": its components after the
  // root are the parts between single slashes.
  constexpr std::string_view kUsers = "/Users/";
  if (path.compare(0, kUsers.size(), kUsers) != 0) return path;
  const std::size_t homeStart = kUsers.size();
  const std::size_t homeEnd = path.find('/', homeStart);
  // With no further "/", homeEnd is npos and the length is huge; substr cuts it at the end of the
  // path.
  const std::string_view home = std::string_view(path).substr(homeStart, homeEnd - homeStart);
  if (home.empty() || home == "Shared") return path;
  return homeEnd == std::string::npos ? "~" : "~" + path.substr(homeEnd);
}

void debugLog(std::string_view) noexcept {}

void verboseLog(std::string_view) noexcept {}

const std::string& defaultPermissionString() {
  static const std::string text = "undefined";
  return text;
}

// Relaxed order is enough because the flag announces no other data.
bool runningAsRoot() noexcept { return runningAsRootFlag().load(std::memory_order_relaxed); }

void setRunningAsRoot(bool isRoot) noexcept { runningAsRootFlag().store(isRoot, std::memory_order_relaxed); }

}  // namespace valdrin::engine
