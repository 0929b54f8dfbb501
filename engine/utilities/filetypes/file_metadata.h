#pragma once
// What the engine's reports say about one file or folder: its type
// identifier (the same table as the conformance question), size, times and,
// for a regular file, the descriptor it was read through, so that what is
// hashed is what was described.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/values/value.h"

namespace valdrin::engine {

struct ItemMetadata {
  mode_t mode = 0;
  std::string typeIdentifier;  // as the metadata search names the item
  std::int64_t size = 0;
  // The birth time where the file system keeps one, else the status-change
  // time (the nearest the kernel offers: a file's later metadata changes move
  // it, so it is never earlier than the birth).
  vorne::Date created;
  vorne::Date modified;  // the content's last change

  bool isRegularFile() const;
  bool isFolder() const;
};

struct InspectedItem {
  ItemMetadata metadata;
  // A regular file's descriptor, open for reading (non-blocking, its type
  // checked on it) when it could be opened; closed for anything else.
  vorne::UniqueFd readable;
};

// The entry `name` of the open folder `folderFd` itself: a link is described
// as a link and never followed. Nothing when the entry cannot be examined.
std::optional<InspectedItem> inspectItemAt(int folderFd, const std::string& name);

// The item at `path`, a last component that is a link followed: what it
// points to, typed by the name it has there. Nothing when it cannot be examined.
std::optional<InspectedItem> inspectItemFollowingLink(const std::string& path);

}  // namespace valdrin::engine
