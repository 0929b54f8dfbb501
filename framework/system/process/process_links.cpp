// The process-wide hooks the layers above install.
#include <mutex>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/kill_report.h"
#include "framework/system/process/process_error.h"

namespace valdrin {
namespace {

// Function-local statics are built on first use, so a hook can be installed while other files are
// still initializing their globals.
std::mutex& linksLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<VDProcessFileEntries>& installedEntries() {
  static std::shared_ptr<VDProcessFileEntries> entries;
  return entries;
}

VDProcessKillReporter& installedReporter() {
  static VDProcessKillReporter reporter;
  return reporter;
}

}  // namespace

void installProcessFileEntries(std::shared_ptr<VDProcessFileEntries> entries) {
  std::lock_guard guard(linksLock());
  installedEntries() = std::move(entries);
}

std::shared_ptr<VDProcessFileEntries> processFileEntries() {
  std::lock_guard guard(linksLock());
  if (!installedEntries()) throw VDProcessError(VDProcessError::InternalError);
  // The copy is made under the lock, so the caller's entries stay alive even if another thread
  // replaces or clears them afterwards.
  return installedEntries();
}

void installProcessKillReporter(VDProcessKillReporter reporter) {
  std::lock_guard guard(linksLock());
  installedReporter() = std::move(reporter);
}

// Unlike processFileEntries(), a missing hook is no error here: the caller gets an empty reporter.
// It runs its copy after the lock is released.
VDProcessKillReporter processKillReporter() {
  std::lock_guard guard(linksLock());
  return installedReporter();
}

}  // namespace valdrin
