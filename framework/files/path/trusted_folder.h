#pragma once
// Opening the folder that holds an item which is about to be changed as root,
// without letting a symbolic link planted by someone else redirect it.
//
// The folder's path is walked one component at a time from "/". Folders are
// opened with O_NOFOLLOW | O_DIRECTORY relative to the one before. A symbolic
// link on the way is followed only when no one but root can have made it: the
// link is owned by root and lies in a folder owned by root that neither its
// group nor others may write. That admits the machine's own links ("/tmp" ->
// "private/tmp", "/var", "/etc", and the other way round where the machine
// has them so) and refuses every link in a folder a user or a program running
// as a user can write (a home, "/tmp" itself, "/Users/Shared"). A refused
// link fails with ELOOP, as O_NOFOLLOW would.

#include <sys/stat.h>

#include <string>

#include "framework/files/path/descriptor.h"

namespace valdrin::files {

// At most this many links are followed for one path (the kernel's own limit).
inline constexpr int kMaximumTrustedLinks = 40;

// Whether a link, looked at with lstat, in a folder, looked at with fstat,
// can only have been made by root.
bool isTrustedLink(const struct stat& link, const struct stat& folder);

// The folder at the absolute `path`, opened as described above; throws
// VDPlatformFileError (ELOOP for a link that is not trusted or too many
// links, the error of the failing call otherwise).
UniqueFd openFolderThroughTrustedLinks(const std::string& path);

}  // namespace valdrin::files
