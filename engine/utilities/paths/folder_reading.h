#pragma once
// Inside the paths library: reading a folder's entries through descriptors.

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace valdrin::engine::internal {

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a real folder, never a link to one
};

// The entries of the open folder `fd` (which stays open) but "." and "..",
// sorted by name so listings do not depend on the file system's order;
// nothing when it cannot be read.
std::optional<std::vector<FolderEntry>> readFolder(int fd);

// The folder at `path`, opened for listing (a link naming it is followed).
vorne::UniqueFd openFolder(const std::string& path);

// The names in the folder at `path`; nothing when it cannot be listed.
std::optional<std::vector<std::string>> folderNames(const std::string& path);

}  // namespace valdrin::engine::internal
