#pragma once
// An owned file descriptor, and the parent folder of a path held open so
// that everything done to the item goes through that descriptor.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/unique_fd.h"

namespace valdrin::files {

using UniqueFd = vorne::UniqueFd;

// The folder holding an item, opened component by component without
// following any symbolic link but the machine's own (see trusted_folder.h),
// and the item's name in it.
struct OpenedParent {
  UniqueFd folder;
  std::string name;
};

// Throws VDPlatformFileError when the folder cannot be opened; the root
// itself has no parent (EBUSY).
OpenedParent openParent(const std::string& path);

// The item itself (lstat relative to its folder); throws VDPlatformFileError.
struct stat statItem(const OpenedParent& parent);

inline bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace valdrin::files
