#pragma once
// A shell script in the world-writable temporary folder, deleted only if it
// is still the file whose content was checked.
//
// Anyone can put a file in that folder, and the deletion runs as root: a
// script checked by its content and then deleted by its path could be
// swapped in between for another file (or a link to one), which would then
// be deleted unchecked. This entry remembers the inode of the file its
// content was read from, and deletes through the file API's descriptor-based
// delete with that inode, so a swapped-in file is left alone and the
// deletion reported as failed. The file read stays open until the deletion:
// an inode number is reused as soon as its file is gone, and a file made in
// its place could otherwise carry the checked number.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/files/path/plugin_file.h"
#include "platform/posix/unique_fd.h"

namespace valdrin {

class CheckedScriptFile : public VDPluginFile {
 public:
  explicit CheckedScriptFile(const std::string& path);

  // The content of the regular file at the path, opened without following
  // a link at its name; what was read is kept open and its inode
  // remembered. Throws
  // VDPluginFileError when it is no regular file or larger than the bound.
  vorne::Data getContent() override;
  // The deletion of the file that was read, by inode; throws, deleting
  // nothing, when no content was read or the path now names another item.
  void deleteItem() override;
  using VDPluginFile::deleteItem;

  // The inode of the file last read, if a read succeeded.
  std::optional<std::uint64_t> checkedInode() const { return checkedInode_; }

 private:
  std::optional<std::uint64_t> checkedInode_;
  // Holds the inode of the checked file, so its number cannot be reused.
  std::shared_ptr<vorne::UniqueFd> checkedFile_;
};

}  // namespace valdrin
