#pragma once
// Tilde expansion of paths, as the platform's path functions do it.

#include <string>

namespace valdrin {

// A leading "~" becomes the home folder of the user the process runs as and
// a leading "~name" the home folder of that user, both from the user
// database (not from $HOME, which a caller's environment controls). Any
// other text, and "~name" of an unknown user, comes back unchanged.
std::string expandingTildeInPath(const std::string& path);

// The home folder of the user the process runs as (effective user id), or
// "" when the user database has no entry.
std::string currentUserHomeDirectory();

}  // namespace valdrin
