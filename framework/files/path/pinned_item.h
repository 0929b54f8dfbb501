#pragma once
// The item at a path, pinned while a caller decides whether to delete it.
//
// Running as root in folders others can write, a caller that checks an item
// and deletes it later must delete the very item it checked: meanwhile the
// path could be given another item, or the item removed and its inode number
// given to a new one. Pinning opens the item without following a link and
// holds it open, so its number cannot pass to another item while the pin
// lives; the deletion then goes through deleteItem(identity), which compares
// device and inode and leaves anything else in place.

#include <memory>
#include <optional>
#include <string>

#include "framework/files/path/path_types.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {

struct VDPinnedItem {
  // Holds the item open; null when descriptors ran out, where the identity
  // alone still stops a swap, though not the reuse of its number.
  std::shared_ptr<vorne::UniqueFd> holder;
  VDFileIdentity identity;
};

// The item at `path` itself (a link is pinned as the link); none when
// nothing is there or it cannot be looked at.
std::optional<VDPinnedItem> pinItem(const std::string& path);

}  // namespace valdrin
