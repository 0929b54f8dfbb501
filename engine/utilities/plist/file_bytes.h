#pragma once
// Inside the plist libraries: reading a file's bytes through one descriptor,
// so that what is measured is what is read.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace valdrin::engine::internal {

struct OpenedFile {
  vorne::UniqueFd fd;
  struct stat status {};
};

// The file at `path` opened for reading (a link is followed, as the
// platform's file reads do), without waiting on a FIFO; nothing when it cannot
// be opened or is no regular file.
std::optional<OpenedFile> openRegularFile(const std::string& path);

// The bytes of the open file; nothing when a read fails or the file holds more
// than `limit` bytes (then `tooLarge` is set: a file may grow after it was measured).
std::optional<std::vector<std::uint8_t>> readAtMost(int fd, std::size_t limit, bool& tooLarge);

}  // namespace valdrin::engine::internal
