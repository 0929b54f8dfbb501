#pragma once
// The crash reporter: a per-process annotation that a crash report carries.
//
// The annotation lives in the process's crash-information record, a 64-byte
// record in this library's own data section (section "vorne_crash_info"):
// version 5, a pointer to the current message, six pointer-sized fields that
// stay zero. Once a message has been set, a handler for the fatal signals
// (SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) writes the
// current message to the crash file "<crash directory>/<process name>_<pid>.crash"
// of the machine, then hands the signal to the action that was in place before
// (normally the default one, which ends the process).
//
// The handler uses only async-signal-safe calls. It creates the crash file
// afresh (O_EXCL, O_NOFOLLOW, mode 0600): a file or symlink already at that
// name is never written through. Signals taken on an exhausted stack (no
// alternate signal stack is set up) end the process without a crash file.

#include <cstdint>
#include <string>

extern "C" {

struct VorneCrashInfo {
  std::uint64_t version;
  const char* message;
  std::uint64_t unused[6];
};

inline constexpr std::uint64_t kVorneCrashInfoVersion = 5;

// Keeps a fresh private copy of `text` (a null text clears the message),
// points the record's message field at it and frees the previous copies,
// except while a fatal-signal handler may be reading one (then a later call
// frees it); returns the copy. Safe to call from several threads and while a
// fatal signal is being handled on another.
const char* CrashReporter_SetMessage(const char* text);

// The process's record.
const VorneCrashInfo* VorneCrashReporter_GetInfo(void);
}

namespace vorne::crashreporter {

// Where crash files go on the machine.
inline constexpr const char* kCrashDirectory = "/Library/Logs/DiagnosticReports";

// Host tests send crash files to their own folder instead. Call it before the
// crash, not concurrently with one.
void setCrashDirectoryForTesting(const std::string& directory);

// The crash file this process writes when it crashes now.
std::string crashFilePath();

namespace internal {

// For tests: while one lives, the setter acts as when a fatal-signal handler
// is reading the message.
class HandlerReadingForTesting {
 public:
  HandlerReadingForTesting();
  ~HandlerReadingForTesting();
  HandlerReadingForTesting(const HandlerReadingForTesting&) = delete;
  HandlerReadingForTesting& operator=(const HandlerReadingForTesting&) = delete;
};

}  // namespace internal

}  // namespace vorne::crashreporter
