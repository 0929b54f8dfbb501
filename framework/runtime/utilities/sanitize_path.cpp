/*
 * Gives C++ and C callers the same sanitised path by handing both to the platform's sanitiser.
 */
#include "framework/runtime/utilities/sanitize_path.h"

#include <cstdlib>
#include <cstring>

#include "platform/pathsanitizer/path_sanitizer.h"

namespace valdrin {

std::string VDSanitizePath(const std::string& path) { return vorne::sanitizePath(path); }

}  // namespace valdrin

extern "C" char* SanitizePathsFallback(const char* path) {
  if (path == nullptr) return nullptr;
  // No exception may cross into C callers, so it becomes null.
  try {
    const std::string sanitized = vorne::sanitizePath(path);
    return ::strdup(sanitized.c_str());
  } catch (...) {
    return nullptr;
  }
}
