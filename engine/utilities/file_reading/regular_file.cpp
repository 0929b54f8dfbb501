/*
 * Opens a path first and judges it afterwards through the descriptor, so replacing the file at
 * that path cannot change what was checked. The status is returned along with the descriptor, and
 * readUpTo then reads from it.
 */
#include "engine/utilities/file_reading/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace valdrin::engine::reading {

namespace {

// Takes ownership of the descriptor, a failed open's -1 included.
std::optional<OpenedFile> openedIfRegular(int fd) {
  OpenedFile file;
  file.fd = vorne::UniqueFd(fd);
  if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
  return file;
}

// O_NONBLOCK makes opening a FIFO return at once; O_NOCTTY keeps a terminal from becoming the
// controlling one.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

std::optional<OpenedFile> openRegularFile(const std::string& path) {
  return openedIfRegular(::open(path.c_str(), kReadFlags));
}

std::optional<OpenedFile> openRegularFileAt(int folderFd, const std::string& name) {
  return openedIfRegular(::openat(folderFd, name.c_str(), kReadFlags | O_NOFOLLOW));
}

std::optional<vorne::Data> readUpTo(int fd, std::uint64_t length) {
  constexpr std::uint64_t kChunk = 1 << 16;
  vorne::Data bytes;
  while (bytes.size() < length) {
    // Growing by pieces keeps a huge `length` from being allocated up front; 70000 bytes are asked
    // for as 65536 and 4464.
    const std::uint64_t wanted = std::min(kChunk, length - bytes.size());
    const std::size_t start = bytes.size();
    bytes.resize(start + static_cast<std::size_t>(wanted));
    const ssize_t count = ::read(fd, bytes.data() + start, static_cast<std::size_t>(wanted));
    if (count < 0 && errno == EINTR) {
      // The size counts bytes read, so the unfilled piece is dropped before retrying.
      bytes.resize(start);
      continue;
    }
    if (count < 0) return std::nullopt;
    bytes.resize(start + static_cast<std::size_t>(count));
    if (count == 0) break;
  }
  return bytes;
}

}  // namespace valdrin::engine::reading
