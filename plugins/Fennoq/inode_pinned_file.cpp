/*
 * Ties the existence check, the reading and the deletion of a path to one open descriptor.
 * exists() has to succeed first: it fills pinned_ and pinnedInode_, on which getContent() and
 * deleteItem() rely, and both throw when nothing is pinned.
 */
#include "plugins/Fennoq/inode_pinned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/files/path/file_errors.h"

namespace valdrin {

InodePinnedFile::InodePinnedFile(const std::string& path) : VDPluginFile(path) {}

bool InodePinnedFile::exists() {
  // Dropped before looking again, so a failed check cannot leave an earlier pin in force.
  pinned_.reset();
  struct stat seen {};
  if (::lstat(getPath().c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  // O_NONBLOCK keeps the open from waiting on a FIFO that took the name after the lstat.
  vorne::UniqueFd file(::open(getPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  // The name may have changed hands between lstat and open. Device and inode are compared together
  // because inode numbers are unique only within one file system.
  if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino) {
    return false;
  }
  pinned_ = std::move(file);
  pinnedInode_ = static_cast<std::uint64_t>(opened.st_ino);
  return true;
}

vorne::Data InodePinnedFile::getContent() {
  if (!pinned_) {
    throw VDPluginFileError(VDPluginFileError::APIError, description() + " was not found to be a file");
  }
  vorne::Data content;
  unsigned char buffer[64 * 1024];
  for (off_t offset = 0;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone, so a second call
    // starts from the first byte again.
    const auto count = ::pread(pinned_.get(), buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw VDPlatformFileError(errno, "Reading the file");
    if (count == 0) break;
    if (content.size() + static_cast<std::size_t>(count) > kMaximumContentSize) {
      throw VDPluginFileError(VDPluginFileError::APIError, description() + " is too large to read");
    }
    content.insert(content.end(), buffer, buffer + count);
    offset += count;
  }
  return content;
}

void InodePinnedFile::deleteItem() {
  if (!pinned_) {
    throw VDPluginFileError(VDPluginFileError::DeleteFailed,
                            "Failed to delete " + description() + " - it was never found to be a file");
  }
  VDPluginPath::deleteItem(pinnedInode_);
}

}  // namespace valdrin
