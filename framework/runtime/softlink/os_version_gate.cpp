#include "framework/runtime/softlink/os_version_gate.h"

#include "platform/facts/os_version.h"

namespace valdrin::softlink {

// A machine whose version cannot be read counts as older: nothing is loaded.
bool runningVorneIsAtLeast(int major, int minor, int patch) {
  try {
    return vorne::currentOSVersion() >= vorne::OSVersion{major, minor, patch};
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace valdrin::softlink
