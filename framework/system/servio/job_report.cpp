// The process-wide job reporter the event factory installs.
#include <mutex>

#include "framework/system/servio/job_report.h"

namespace valdrin {
namespace {

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds it.
std::mutex& reporterLock() {
  static std::mutex lock;
  return lock;
}

VDServioJobReporter& installedReporter() {
  static VDServioJobReporter reporter;
  return reporter;
}

}  // namespace

void installServioJobReporter(VDServioJobReporter reporter) {
  std::lock_guard guard(reporterLock());
  installedReporter() = std::move(reporter);
}

// Returns a copy, so the caller runs the reporter outside the lock.
VDServioJobReporter servioJobReporter() {
  std::lock_guard guard(reporterLock());
  return installedReporter();
}

}  // namespace valdrin
