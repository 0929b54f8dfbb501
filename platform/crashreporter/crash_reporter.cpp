#include "platform/crashreporter/crash_reporter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

// Every message copy not freed yet, the published one among them, under
// gMessageLock. Plain globals, never destroyed: the copies stay reachable for
// as long as the record may point at them.
struct MessageCopy {
  MessageCopy* next;
  char* text;
};
MessageCopy* gCopies = nullptr;

// Fatal-signal handlers between taking the message pointer and finishing with
// it. A copy is freed only when the setter, after publishing a newer one, sees
// none: a handler that starts later takes the newer pointer (both sides use
// sequentially consistent order), and one that was reading keeps the old copy
// alive until a later setter sees it gone.
std::atomic<int> gHandlersReading{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
  gHandlersReading.fetch_add(1, std::memory_order_seq_cst);
  const char* message = __atomic_load_n(&gVorneCrashInfo.message, __ATOMIC_SEQ_CST);
  if (message != nullptr) writeCrashFile(message);
  gHandlersReading.fetch_sub(1, std::memory_order_seq_cst);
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

// Frees every copy but `keep`, unless a handler may be reading one. Under gMessageLock.
void freeCopiesOtherThan(const char* keep) {
  if (gHandlersReading.load(std::memory_order_seq_cst) != 0) return;
  for (MessageCopy** link = &gCopies; *link != nullptr;) {
    MessageCopy* copy = *link;
    if (copy->text == keep) {
      link = &copy->next;
      continue;
    }
    *link = copy->next;
    std::free(copy->text);
    delete copy;
  }
}

}  // namespace

extern "C" const char* CrashReporter_SetMessage(const char* text) {
  std::call_once(gHandlerInstalled, installHandler);
  std::lock_guard lock(gMessageLock);
  char* copy = text != nullptr ? ::strdup(text) : nullptr;
  if (copy != nullptr) {
    auto* node = new (std::nothrow) MessageCopy{gCopies, copy};
    if (node == nullptr) {
      std::free(copy);
      return nullptr;  // out of memory: the record keeps the previous message
    }
    gCopies = node;
  }
  // Published whole: the copy is complete before its address is stored.
  __atomic_store_n(&gVorneCrashInfo.message, copy, __ATOMIC_SEQ_CST);
  freeCopiesOtherThan(copy);
  return copy;
}

namespace vorne::crashreporter::internal {

HandlerReadingForTesting::HandlerReadingForTesting() { gHandlersReading.fetch_add(1, std::memory_order_seq_cst); }
HandlerReadingForTesting::~HandlerReadingForTesting() { gHandlersReading.fetch_sub(1, std::memory_order_seq_cst); }

}  // namespace vorne::crashreporter::internal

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
