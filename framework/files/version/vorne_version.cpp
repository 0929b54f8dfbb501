/*
 * Answers version questions from one value, read at the first question and kept for the whole
 * process; a single lock covers reading, comparing and replacing it.
 */
#include "framework/files/version/vorne_version.h"

#include <mutex>

namespace valdrin::files {
namespace {

std::mutex& versionLock() {
  static std::mutex lock;
  return lock;
}

// Unset until first asked; an empty inner value means "current".
std::optional<std::optional<vorne::OSVersion>>& knownVersion() {
  static std::optional<std::optional<vorne::OSVersion>> version;
  return version;
}

std::optional<vorne::OSVersion> readMachineVersion() {
  try {
    return vorne::readOSVersion();
  } catch (const std::exception&) {
    // The empty result is stored as well, so a failed read is not tried again.
    return std::nullopt;
  }
}

}  // namespace

bool runningVorneIsAtLeast(int major, int minor) {
  std::lock_guard guard(versionLock());
  if (!knownVersion()) knownVersion() = readMachineVersion();
  const auto& version = *knownVersion();
  if (!version) return true;
  return *version >= vorne::OSVersion{major, minor, 0};
}

void setVorneVersionForTesting(std::optional<vorne::OSVersion> version) {
  std::lock_guard guard(versionLock());
  // An empty version here means "current"; it does not cause a new read.
  knownVersion() = version;
}

}  // namespace valdrin::files
