#pragma once
// The platform's path sanitiser for logs and telemetry: the one rule that both
// the analytics library's sanitiser and the crash-reporting support library's
// fallback apply on this platform.
//
// Rule: in a path that lies in a home folder ("/Users/<name>" or below), the
// <name> component becomes kUserNameToken; every other path comes back
// unchanged. "/Users/Shared" is the machine's shared folder, not anyone's
// home, and names no person, so it stays as it is. Nothing else is normalised: the path is not resolved, and
// "/Users" itself or "/Users/" are left as they are.

#include <string>
#include <string_view>

namespace vorne {

inline constexpr const char* kHomeFoldersRoot = "/Users/";
inline constexpr const char* kUserNameToken = "USER";
inline constexpr const char* kSharedFolderName = "Shared";

std::string sanitizePath(std::string_view path);

}  // namespace vorne
