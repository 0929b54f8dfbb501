/*
 * Sends a whole buffer over a stream socket, looping over partial sends; after a false return,
 * part of the frame may already have gone out.
 */
#include "platform/qrel/socket.h"

#include <cerrno>

namespace vorne::qrel {

bool Socket::writeAll(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(writeMutex_);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::send(fd_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vorne::qrel
