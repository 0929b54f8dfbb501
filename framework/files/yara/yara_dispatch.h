#pragma once
// Process-wide YARA state: the library is initialised once, by whichever
// thread makes the first matcher, and at most 32 scans are inside it at once
// (the library keeps per-thread scan state for no more than 32 threads).

#include <atomic>
#include <functional>
#include <memory>

#include "framework/runtime/logger/logger.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/concurrency/dispatch_semaphore.h"

namespace valdrin {

class YaraDispatch {
 public:
  // Scans inside the library at the same time.
  static constexpr long kMaximumConcurrentScans = 32;

  // Made on first use, once per process; making it initialises the library
  // or, when that fails, ends the process. The library is never finalised.
  static YaraDispatch& shared();

  // Returns when the library is initialised; otherwise ends the process.
  void ensureInitialized();

  // Waits for one of the 32 permits (no time limit), runs `body`, gives the
  // permit back.
  void perform(const std::function<void()>& body);

  // The concurrent queue "YARA" every scan body runs on.
  vorne::DispatchQueue& queue();

  // "Initialized libYARA version " + the linked library's version.
  static std::string initializedMessage();

  YaraDispatch(const YaraDispatch&) = delete;
  YaraDispatch& operator=(const YaraDispatch&) = delete;

 private:
  YaraDispatch();

  VDLogger logger_;
  std::atomic<bool> initialized_{false};
};

}  // namespace valdrin
