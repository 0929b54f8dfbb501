#pragma once
// The sanitised form of a path for every log line and telemetry field.

#include <string>

namespace valdrin {

// The platform's sanitised form (see platform/pathsanitizer). The platform's
// analytics sanitiser and its older fallback apply the same rule here, so no
// operating-system version test chooses between them.
std::string VDSanitizePath(const std::string& path);

}  // namespace valdrin

extern "C" {
// A sanitised copy of the path made with malloc (the caller frees it), or
// null for a null path or when memory runs out.
char* SanitizePathsFallback(const char* path);
}
