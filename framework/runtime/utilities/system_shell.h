#pragma once
// Whether a path is one of the machine's login shells.

#include <string>

namespace valdrin {

inline constexpr const char* kShellsFile = "/etc/shells";

// True when `path` is exactly one of the shells that "/etc/shells" lists
// directly under "/bin/" (a line matching ^/bin/\w+$); false when the file
// cannot be read.
bool isSystemShell(const std::string& path);

// The same against another shells file.
bool isSystemShell(const std::string& path, const std::string& shellsFile);

}  // namespace valdrin
