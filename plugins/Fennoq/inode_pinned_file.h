#pragma once
// A file entry whose checks and deletion concern one item: the inode that
// was at the path when its existence was checked. The path lies in a
// world-writable folder, so anyone may swap the item between the content
// check and the deletion; a swapped item is neither read nor deleted.

#include <cstdint>
#include <string>

#include "framework/files/path/plugin_file.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {

class InodePinnedFile : public VDPluginFile {
 public:
  explicit InodePinnedFile(const std::string& path);

  // True only for a regular file (a link is not followed). Pins it: keeps
  // it open, so its inode number cannot be given to a new item while the
  // entry lives.
  bool exists() override;
  // The pinned file's bytes, read through its descriptor; an error when
  // nothing was pinned or it is larger than the file API's content bound.
  vorne::Data getContent() override;
  // The descriptor-based delete of the pinned inode: a different item at
  // the path is left alone and the deletion fails.
  void deleteItem() override;

 private:
  vorne::UniqueFd pinned_;
  std::uint64_t pinnedInode_ = 0;
};

}  // namespace valdrin
