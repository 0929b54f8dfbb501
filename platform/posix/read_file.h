#pragma once
// Reading a whole regular file through a descriptor that is already open, with
// a bound, so that what was checked is what is read.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace vorne {

// Appends the bytes of the open file `fd` to `bytes`. 0 on success; EINVAL
// when it is no regular file, EFBIG when it holds more than `limit` bytes
// (by its size, or by what the reads give: a file may grow meanwhile), or the
// errno of the failing call.
inline int readRegularFile(int fd, std::size_t limit, std::string& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  if (static_cast<std::size_t>(info.st_size) > limit) return EFBIG;
  const std::size_t start = bytes.size();
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (static_cast<std::size_t>(got) > limit - (bytes.size() - start)) return EFBIG;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vorne
