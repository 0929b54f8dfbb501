/*
 * Reads a script and later deletes it only as the same inode. getContent() has to finish before
 * deleteItem() is called: the inode number and the open descriptor are stored only after a
 * complete read, and without the number the deletion is refused.
 */
#include "plugins/Gorvash/checked_script.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/files/path/file_errors.h"

namespace valdrin {

CheckedScriptFile::CheckedScriptFile(const std::string& path) : VDPluginFile(path) {}

vorne::Data CheckedScriptFile::getContent() {
  // Cleared first, so a read that throws leaves nothing to delete even if an earlier read
  // succeeded.
  checkedInode_.reset();
  checkedFile_.reset();
  // No link is followed at the name, and a FIFO put there is not waited on.
  vorne::UniqueFd fd(::open(getPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  // fstat asks the open descriptor, not the path, so type, size and inode all belong to the file
  // that is read below.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw VDPluginFileError(VDPluginFileError::notAFile, getPath() + " is not a file");
  }
  // A negative size is ruled out before the cast, which would turn it into a huge number.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaximumContentSize) {
    throw VDPluginFileError(VDPluginFileError::APIError, getPath() + " is too large to read");
  }
  vorne::Data content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw VDPluginFileError(VDPluginFileError::APIError, "Failed to read " + getPath());
    }
    if (got == 0) break;
    content.insert(content.end(), buffer, buffer + got);
    // It may have grown since it was opened.
    if (content.size() > kMaximumContentSize) {
      throw VDPluginFileError(VDPluginFileError::APIError, getPath() + " is too large to read");
    }
  }
  checkedInode_ = static_cast<std::uint64_t>(info.st_ino);
  checkedFile_ = std::make_shared<vorne::UniqueFd>(std::move(fd));
  return content;
}

void CheckedScriptFile::deleteItem() {
  if (!checkedInode_) {
    throw VDPluginFileError(VDPluginFileError::DeleteFailed, "Not deleting " + getPath() + ": its content was never checked");
  }
  // The descriptor is released only after the deletion returns. If it throws, number and
  // descriptor both stay, and another attempt is still bound to the same inode.
  VDPluginFile::deleteItem(*checkedInode_);
  checkedFile_.reset();
}

}  // namespace valdrin
