#include "framework/files/yara/yara_dispatch.h"

#include "framework/files/yara/yara_library.h"

#include <cstdlib>

#include "framework/runtime/utilities/crash_log.h"

namespace valdrin {
namespace {

[[noreturn]] void stopProcess(VDLogger& logger, const std::string& message) {
  logger.critical(message, true);
  appendCrashLogMessage(message);
  std::abort();
}

vorne::DispatchSemaphore& permits() {
  // Never destroyed: a scan on a pool thread may still hold a permit at exit.
  static auto* semaphore = new vorne::DispatchSemaphore(YaraDispatch::kMaximumConcurrentScans);
  return *semaphore;
}

}  // namespace

YaraDispatch& YaraDispatch::shared() {
  // The language runs the constructor once, on the first caller's thread, and
  // makes every other caller wait for it; nothing waits for the main thread,
  // so a first matcher made on any thread cannot deadlock.
  static auto* dispatch = new YaraDispatch();
  return *dispatch;
}

YaraDispatch::YaraDispatch() : logger_(kFrameworkLogSubsystem, "YaraDispatch") {
  const int code = yr_initialize();
  if (code != ERROR_SUCCESS) stopProcess(logger_, "Could not initialize libYARA: " + std::to_string(code));
  logger_.notice(initializedMessage(), true);
  initialized_.store(true, std::memory_order_release);
}

std::string YaraDispatch::initializedMessage() {
  // The headers and the shared library come from one package and the soname
  // pins the interface, so the headers' version is the linked library's.
  return std::string("Initialized libYARA version ") + YR_VERSION;
}

void YaraDispatch::ensureInitialized() {
  if (!initialized_.load(std::memory_order_acquire)) stopProcess(logger_, "libYARA not initialized yet");
}

void YaraDispatch::perform(const std::function<void()>& body) {
  vorne::DispatchSemaphore& semaphore = permits();
  semaphore.wait();
  struct Release {
    vorne::DispatchSemaphore& semaphore;
    ~Release() { semaphore.signal(); }
  } release{semaphore};
  body();
}

vorne::DispatchQueue& YaraDispatch::queue() {
  static auto* queue = new std::shared_ptr<vorne::DispatchQueue>(vorne::DispatchQueue::concurrent("YARA"));
  return **queue;
}

}  // namespace valdrin
