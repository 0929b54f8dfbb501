/*
 * Keeps a mutex-guarded list of function and argument pairs and runs it backwards on request,
 * emptying it first so that no registration runs twice.
 */
#include "framework/runtime/hub/process_end_handlers.h"

#include <mutex>
#include <utility>
#include <vector>

namespace valdrin {
namespace {

struct Handlers {
  std::mutex mutex;
  std::vector<std::pair<void (*)(void*), void*>> list;
};

Handlers& handlers() {
  // Never destroyed: the end may come from any thread at any time.
  static auto* kept = new Handlers;
  return *kept;
}

}  // namespace

void addProcessEndHandler(void (*handler)(void*), void* argument) {
  auto& kept = handlers();
  std::lock_guard lock(kept.mutex);
  kept.list.emplace_back(handler, argument);
}

void runProcessEndHandlers() {
  std::vector<std::pair<void (*)(void*), void*>> list;
  {
    auto& kept = handlers();
    std::lock_guard lock(kept.mutex);
    // Taking the list under the lock but calling handlers after its release lets a handler
    // register another without deadlock; the new one waits for a later run.
    list.swap(kept.list);
  }
  for (auto each = list.rbegin(); each != list.rend(); ++each) each->first(each->second);
}

}  // namespace valdrin
