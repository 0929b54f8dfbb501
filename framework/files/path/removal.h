#pragma once
// Removing an item and everything below it through descriptors only.
//
// The item's folder is held open; every folder below is opened relative to
// its parent with O_NOFOLLOW | O_DIRECTORY and must be the very folder that
// was looked at (same device and inode), and every name is removed with
// unlinkat() relative to its folder, just after checking that it still names
// the object that was looked at. A symbolic link is removed as a link and
// never followed, and a folder swapped in meanwhile is not entered, so the
// removal never leaves the tree it was given.

#include <sys/stat.h>

#include <functional>
#include <string>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"

namespace valdrin::files {

// Asked about every item that could not be removed, with its path; true lets
// the removal go on with the rest, false stops it.
using RemovalErrorHandler = std::function<bool(const VDPlatformFileError& error, const std::string& path)>;

// Removes `identity` (the item named in `parent`, as statItem gave it) at
// `path`. Returns normally when it went through, also when the handler let
// it go on past errors; throws the error at which the handler stopped it.
void removeItem(const OpenedParent& parent, const struct stat& identity, const std::string& path,
                const RemovalErrorHandler& onError);

// Clears the user- and system-immutable flags of the item itself when it
// still is `identity` and is a regular file or folder. Errors are ignored.
void clearImmutableFlags(const OpenedParent& parent, const struct stat& identity);

}  // namespace valdrin::files
