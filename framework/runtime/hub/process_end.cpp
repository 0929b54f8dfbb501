/*
 * Two process-wide flags settle whether and by whom the process is ended: a caller tests
 * isRunningAsPlugin(), wins claimProcessEnd(), then calls endProcessNow().
 */
#include "framework/runtime/hub/process_end.h"

#include "framework/runtime/hub/process_end_handlers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace valdrin {
namespace {

std::atomic<bool> runningAsPlugin{false};
std::atomic<bool> endClaimed{false};

}  // namespace

void markRunningAsPlugin() { runningAsPlugin.store(true); }

bool isRunningAsPlugin() { return runningAsPlugin.load(); }

bool claimProcessEnd() {
  // exchange() sets the flag and returns its old value in one step, so of two racing threads just
  // one sees false.
  if (!endClaimed.exchange(true)) return true;
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

void endProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  runProcessEndHandlers();
  ::_exit(code);
}

}  // namespace valdrin
