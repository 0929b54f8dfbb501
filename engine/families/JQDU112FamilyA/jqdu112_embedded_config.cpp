// The reader of the configuration block a JQDU112 program carries after its
// code. It lives in a library of its own so that the program's removal, which
// fingerprints the block, can call it without the family's check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "engine/families/JQDU112FamilyA/jqdu112_detection_error.h"
#include "engine/families/JQDU112FamilyA/jqdu112_family_a.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine {
namespace {

using DetectionError = JQDU112FamilyADetectionError;

// Up to `length` bytes at `offset`, fewer at the end of the file; nothing
// when a read fails.
std::optional<vorne::Data> readAt(int fd, std::uint64_t offset, std::size_t length) {
  vorne::Data bytes(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::uint64_t littleEndian(const vorne::Data& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// `length` bytes at `offset` read as a little-endian number; nothing when
// fewer come back or the read fails.
std::optional<std::uint64_t> numberAt(int fd, std::uint64_t offset, std::size_t length) {
  const auto bytes = readAt(fd, offset, length);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return littleEndian(*bytes);
}

}  // namespace

vorne::Data JQDU112FamilyA::readEmbeddedConfig(const std::string& path) {
  // The path comes from a job that malware may have written: opened without
  // waiting on a FIFO planted there, and only a regular file is read.
  const vorne::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return {};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw DetectionError(DetectionError::unableToReadFile);
  if (!readAt(fd.get(), 0, 4)) throw DetectionError(DetectionError::unableToReadFile);

  const auto magic = numberAt(fd.get(), 0, 4);
  if (!magic || *magic != kMachOMagic64) throw DetectionError(DetectionError::invalidMachO);

  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throw DetectionError(DetectionError::unableToReadFile);
  const auto size = static_cast<std::uint64_t>(end);
  if (size <= kSmallestSizeRefused || size >= kLargestSizeRefused) throw DetectionError(DetectionError::sanityCheck);

  const auto marker = numberAt(fd.get(), size - 4, 4);
  if (!marker || *marker != kTrailerMarker) throw DetectionError(DetectionError::invalidConfig);
  const auto length = numberAt(fd.get(), size - 6, 2);
  if (!length) throw DetectionError(DetectionError::invalidConfig);
  if (*length == 0 || *length > kLongestBlock) throw DetectionError(DetectionError::sanityCheck);

  // The bounds above keep the block inside the file.
  auto block = readAt(fd.get(), size - 6 - *length, static_cast<std::size_t>(*length));
  if (!block) throw DetectionError(DetectionError::unableToReadFile);
  return std::move(*block);
}

bool JQDU112FamilyA::hasEmbeddedConfig(const std::string& path) {
  try {
    return !readEmbeddedConfig(path).empty();
  } catch (const JQDU112FamilyADetectionError&) {
    return false;
  }
}

}  // namespace valdrin::engine
