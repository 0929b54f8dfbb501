#include "engine/utilities/plist/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace valdrin::engine::internal {

std::optional<OpenedFile> openRegularFile(const std::string& path) {
  OpenedFile file;
  file.fd = vorne::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
  return file;
}

std::optional<std::vector<std::uint8_t>> readAtMost(int fd, std::size_t limit, bool& tooLarge) {
  tooLarge = false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    if (static_cast<std::size_t>(count) > limit - bytes.size()) {
      tooLarge = true;
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

}  // namespace valdrin::engine::internal
