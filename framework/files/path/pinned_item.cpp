/*
 * Opens the item as a bare handle and takes device and inode from that handle, falling back to the
 * path when descriptors run out.
 */
#include "framework/files/path/pinned_item.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace valdrin {

std::optional<VDPinnedItem> pinItem(const std::string& path) {
  auto held = std::make_shared<vorne::UniqueFd>(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat identity {};
  if (held->valid()) {
    // Asks the held item, not the path, so the identity and the pin describe the same object.
    if (::fstat(held->get(), &identity) != 0) return std::nullopt;
  } else if (errno == EMFILE || errno == ENFILE) {
    // lstat needs no descriptor, so an identity is still obtained, with a null holder.
    held.reset();
    if (::lstat(path.c_str(), &identity) != 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return VDPinnedItem{std::move(held), VDFileIdentity{static_cast<std::uint64_t>(identity.st_dev),
                                                      static_cast<std::uint64_t>(identity.st_ino)}};
}

}  // namespace valdrin
