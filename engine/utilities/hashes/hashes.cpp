#include "engine/utilities/hashes/hashes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "engine/utilities/file_reading/regular_file.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin::engine {
namespace {

// The platform's one-shot digest takes a 32-bit length; callers must stay
// below its largest value.
void requireDigestableSize(std::size_t size) {
  if (size >= std::numeric_limits<std::uint32_t>::max()) {
    std::fputs("sha256Hex: the size must be below the largest 32-bit unsigned value (4294967295): "
               "the digest call takes a 32-bit length\n",
               stderr);
    std::abort();
  }
}

}  // namespace

std::string hexString(const vorne::Data& bytes) { return toHexString(bytes, false); }

std::string sha256Hex(std::string_view text) {
  requireDigestableSize(text.size());
  return hexString(VDSHA256::hash(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string sha256Hex(const vorne::Data& bytes) {
  requireDigestableSize(bytes.size());
  return hexString(VDSHA256::hash(bytes));
}

std::optional<std::string> sha256Hex(const vorne::FileURL& url) {
  const auto file = reading::openRegularFile(url.path());
  if (!file) return std::nullopt;
  return sha256HexOfOpenFile(file->fd.get());
}

std::optional<std::string> sha256HexOfOpenFile(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  VDSHA256Stream digest;
  // Most files the engine hashes are far smaller than a piece: a buffer of
  // the file's size (the reads still go on until one comes back empty) spares
  // allocating and clearing a whole piece for each of them.
  struct stat status {};
  std::size_t bufferSize = kFileDigestChunkSize;
  if (::fstat(fd, &status) == 0 && status.st_size >= 0 && static_cast<std::uint64_t>(status.st_size) < bufferSize) {
    bufferSize = std::max<std::size_t>(static_cast<std::size_t>(status.st_size), 4096);
  }
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[bufferSize]);
  off_t offset = 0;
  for (;;) {
    const ssize_t count = ::pread(fd, chunk.get(), bufferSize, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    digest.update(chunk.get(), static_cast<std::size_t>(count));
    // What the engine hashes it rarely reads again: leave the cache to others.
    ::posix_fadvise(fd, offset, count, POSIX_FADV_DONTNEED);
    offset += count;
  }
  return hexString(digest.finish());
}

}  // namespace valdrin::engine
