#pragma once
// Whether code at a path may be loaded into a process that runs as root.

#include <string>

namespace valdrin::softlink {

// True when the path names a regular file and the file and every folder
// above it up to "/" are owned by root and writable neither by group nor by
// others, with no symbolic link on the way: only root can have put the file
// there or can swap it. Otherwise false, with the reason in `why` when given.
bool isTrustedLocation(const std::string& path, std::string* why = nullptr);

}  // namespace valdrin::softlink
