#include "framework/runtime/softlink/os_version_gate.h"

#if __has_include("platform/facts/os_version.h")
#include "platform/facts/os_version.h"

namespace valdrin::softlink {

bool runningVorneIsAtLeast(int major, int minor, int patch) {
  try {
    return vorne::currentOSVersion() >= vorne::OSVersion{major, minor, patch};
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace valdrin::softlink

#else

namespace valdrin::softlink {

// Without the machine facts the version is unknown, which counts as older.
bool runningVorneIsAtLeast(int, int, int) { return false; }

}  // namespace valdrin::softlink

#endif
