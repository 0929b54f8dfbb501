/*
 * Holds one process-wide reporter behind a mutex; setBehaviorEventReporter() replaces it and each
 * report() calls the one installed at that moment.
 */
#include "framework/runtime/behavior/behavior_event.h"

#include <mutex>

namespace valdrin {

namespace {

std::mutex& reporterMutex() {
  static std::mutex mutex;
  return mutex;
}

BehaviorEventReporter& installedReporter() {
  static BehaviorEventReporter reporter;
  return reporter;
}

}  // namespace

std::string BehaviorEvent::description() const { return "BE: " + rule + " - " + responsibleProcess.executableURL.text(); }

void BehaviorEvent::report() const {
  // Copied under the lock and called after its release, so a reporter may install another one
  // without deadlocking on the mutex.
  BehaviorEventReporter reporter;
  {
    std::lock_guard lock(reporterMutex());
    reporter = installedReporter();
  }
  if (reporter) reporter(*this);
}

void setBehaviorEventReporter(BehaviorEventReporter reporter) {
  std::lock_guard lock(reporterMutex());
  installedReporter() = std::move(reporter);
}

}  // namespace valdrin
