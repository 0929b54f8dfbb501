#include "platform/crashreporter/crash_reporter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

static_assert(sizeof(VorneCrashInfo) == 64);

// The record a crash report reads, in its own section so tools find it.
extern "C" {
__attribute__((section("vorne_crash_info"), used)) VorneCrashInfo gVorneCrashInfo = {kVorneCrashInfoVersion,
                                                                                     nullptr,
                                                                                     {}};
}

namespace {

constexpr std::array<int, 7> kFatalSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

std::mutex gMessageLock;
std::once_flag gHandlerInstalled;

// "<directory>/<process name>_", prepared outside the handler so the handler
// only appends the pid.
char gCrashFilePrefix[PATH_MAX] = {};
struct sigaction gPreviousActions[NSIG];

void setPrefix(const char* directory) {
  const char* name = program_invocation_short_name != nullptr ? program_invocation_short_name : "process";
  // Leaves room for the pid and ".crash"; a longer prefix is cut, and the
  // open then fails rather than writing somewhere else.
  std::snprintf(gCrashFilePrefix, sizeof gCrashFilePrefix - 32, "%s/%s_", directory, name);
}

// Writes the decimal digits of `value` at `out`; returns the end.
char* appendDecimal(char* out, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 24);
  while (count > 0) *out++ = digits[--count];
  return out;
}

void writeCrashFile(const char* message) {
  char path[PATH_MAX];
  std::size_t length = 0;
  while (gCrashFilePrefix[length] != '\0' && length < sizeof path - 32) {
    path[length] = gCrashFilePrefix[length];
    ++length;
  }
  char* end = appendDecimal(path + length, static_cast<long>(getpid()));
  for (const char* suffix = ".crash"; *suffix != '\0'; ++suffix) *end++ = *suffix;
  *end = '\0';

  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t remaining = 0;
  while (message[remaining] != '\0') ++remaining;
  const char* cursor = message;
  while (remaining > 0) {
    const ssize_t written = write(fd, cursor, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    cursor += written;
    remaining -= static_cast<std::size_t>(written);
  }
  close(fd);
}

void onFatalSignal(int signal, siginfo_t* /*info*/, void* /*context*/) {
  const int savedErrno = errno;
  const char* message = __atomic_load_n(&gVorneCrashInfo.message, __ATOMIC_ACQUIRE);
  if (message != nullptr) writeCrashFile(message);
  // Hand the signal to whoever had it before. The signal stays blocked until
  // this handler returns; then it is delivered again with that action (for a
  // fault, the faulting instruction simply runs again).
  sigaction(signal, &gPreviousActions[signal], nullptr);
  errno = savedErrno;
  raise(signal);
}

void installHandler() {
  if (gCrashFilePrefix[0] == '\0') setPrefix(vorne::crashreporter::kCrashDirectory);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFatalSignals) sigaction(signal, &action, &gPreviousActions[signal]);
}

}  // namespace

extern "C" const char* CrashReporter_SetMessage(const char* text) {
  std::call_once(gHandlerInstalled, installHandler);
  std::lock_guard lock(gMessageLock);
  char* copy = text != nullptr ? ::strdup(text) : nullptr;
  const char* previous = __atomic_exchange_n(&gVorneCrashInfo.message, copy, __ATOMIC_ACQ_REL);
  std::free(const_cast<char*>(previous));
  return copy;
}

extern "C" const VorneCrashInfo* VorneCrashReporter_GetInfo(void) { return &gVorneCrashInfo; }

namespace vorne::crashreporter {

void setCrashDirectoryForTesting(const std::string& directory) {
  std::lock_guard lock(gMessageLock);
  setPrefix(directory.c_str());
}

std::string crashFilePath() {
  std::lock_guard lock(gMessageLock);
  if (gCrashFilePrefix[0] == '\0') setPrefix(kCrashDirectory);
  return std::string(gCrashFilePrefix) + std::to_string(getpid()) + ".crash";
}

}  // namespace vorne::crashreporter
