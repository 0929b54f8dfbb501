#pragma once
// One connected stream socket shared by a connection's writers and its
// reader. Writes of whole frames never interleave, and never raise SIGPIPE:
// a peer that went away must not kill the process that wrote to it.

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace vorne::qrel {

class Socket {
 public:
  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }

  // False when the peer is gone or the socket was shut down.
  bool writeAll(const std::vector<std::uint8_t>& bytes);

  // Ends both directions; the reader sees the end of the stream.
  void shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  UniqueFd fd_;
  std::mutex writeMutex_;
};

}  // namespace vorne::qrel
