#include "dsl/conditions/file_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <typeinfo>

#include "dsl/conditions/linked_executable.h"
#include "framework/files/path/file_digest.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/runtime/utilities/sha256.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::dsl {
namespace {

// Only the file API's plain entries and resolved links are read from disk
// here: every other kind (an overlay above all) answers with its own content.
bool isPlainFileEntry(const VDPluginFileProtocol& file) {
  return typeid(file) == typeid(VDPluginFile) || typeid(file) == typeid(LinkedExecutable);
}

// A regular file to read from its start: opened here, or the target a
// resolved link holds.
struct OpenedContent {
  vorne::UniqueFd owned;
  int fd = -1;
  int get() const { return fd; }
};

// The item at the path, when it is a regular file reached without a link at
// its own name (for a resolved link: its held target); `info` is its status
// when opened.
std::optional<OpenedContent> openRegular(const VDPluginFileProtocol& file, struct stat& info) {
  OpenedContent opened;
  if (const auto* linked = dynamic_cast<const LinkedExecutable*>(&file)) {
    opened.fd = linked->contentDescriptor();
    if (::lseek(opened.fd, 0, SEEK_SET) != 0) return std::nullopt;
  } else {
    opened.owned = vorne::UniqueFd(
        ::open(file.getPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    opened.fd = opened.owned.get();
  }
  if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  return opened;
}

std::optional<OpenedContent> openRegular(const VDPluginFileProtocol& file, std::size_t& size) {
  struct stat info {};
  auto opened = openRegular(file, info);
  if (opened) size = static_cast<std::size_t>(info.st_size);
  return opened;
}

// Calls `take` with successive chunks, at most `limit` bytes in all; false
// when reading fails or, with `mustEnd`, when the file goes on past the limit
// (it may have grown since it was opened).
template <typename Take>
bool readChunks(int fd, std::size_t limit, bool mustEnd, Take take) {
  std::uint8_t buffer[65536];
  std::size_t total = 0;
  for (;;) {
    const std::size_t wanted = std::min(sizeof buffer, limit - total + (mustEnd ? 1 : 0));
    if (wanted == 0) return true;
    const auto got = ::read(fd, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    total += static_cast<std::size_t>(got);
    if (total > limit) return false;
    take(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<vorne::Data> contentOf(VDPluginFileProtocol& file) {
  try {
    return file.getContent();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An overlay's content, read in place rather than copied: the XOR condition
// scans up to 256 overlays of one file.
const vorne::Data* overlayContent(VDPluginFileProtocol& file) {
  auto* overlay = dynamic_cast<VDPluginOverlayFile*>(&file);
  return overlay != nullptr && overlay->content ? &*overlay->content : nullptr;
}

// The buffer a thread's scans read plain files into, kept between scans so
// that a scan costs no allocation or fresh pages; one that a large file grew
// is given back after that scan.
constexpr std::size_t kKeptScanBufferSize = std::size_t{8} << 20;

vorne::Data& threadScanBuffer() {
  thread_local vorne::Data buffer;
  return buffer;
}

}  // namespace

std::optional<vorne::Data> readWholeFile(VDPluginFileProtocol& file, std::size_t limit) {
  if (!isPlainFileEntry(file)) {
    auto content = contentOf(file);
    if (content && content->size() > limit) return std::nullopt;
    return content;
  }
  std::size_t size = 0;
  auto fd = openRegular(file, size);
  if (!fd || size > limit) return std::nullopt;
  vorne::Data content;
  content.reserve(size);
  const bool read = readChunks(fd->get(), limit, true, [&](const std::uint8_t* bytes, std::size_t length) {
    content.insert(content.end(), bytes, bytes + length);
  });
  if (!read) return std::nullopt;
  return content;
}

std::optional<vorne::Data> readFilePrefix(VDPluginFileProtocol& file, std::size_t limit) {
  if (!isPlainFileEntry(file)) {
    auto content = contentOf(file);
    if (content && content->size() > limit) content->resize(limit);
    return content;
  }
  std::size_t size = 0;
  auto fd = openRegular(file, size);
  if (!fd) return std::nullopt;
  vorne::Data content;
  content.reserve(std::min(size, limit));
  const bool read = readChunks(fd->get(), limit, false, [&](const std::uint8_t* bytes, std::size_t length) {
    content.insert(content.end(), bytes, bytes + length);
  });
  if (!read) return std::nullopt;
  return content;
}

std::optional<vorne::Data> sha256OfFile(VDPluginFileProtocol& file, std::size_t limit) {
  if (const auto* held = overlayContent(file)) {
    if (held->size() > limit) return std::nullopt;
    return VDSHA256::hash(*held);
  }
  if (!isPlainFileEntry(file)) {
    const auto content = contentOf(file);
    if (!content || content->size() > limit) return std::nullopt;
    return VDSHA256::hash(*content);
  }
  struct stat info {};
  auto fd = openRegular(file, info);
  if (!fd || static_cast<std::uint64_t>(info.st_size) > limit) return std::nullopt;
  try {
    return files::sha256OfOpenFile(fd->get(), info, limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<YaraScanResultProtocol> scanFileContent(YaraMatcherProtocol& matcher, VDPluginFileProtocol& file) {
  const auto unreadable = [&file] {
    return VDPluginFileError(VDPluginFileError::notAFile, file.getPath() + " cannot be read for a scan");
  };
  if (const auto* held = overlayContent(file); held != nullptr && held->size() <= kMaximumConditionReadSize) {
    return matcher.scan(std::span<const std::uint8_t>(held->data(), held->size()));
  }
  if (!isPlainFileEntry(file)) {
    const auto content = readWholeFile(file);
    if (!content) throw unreadable();
    return matcher.scan(std::span<const std::uint8_t>(content->data(), content->size()));
  }
  // Read, not mapped: a mapped file that its owner truncates during the scan
  // would end the plugin with SIGBUS.
  std::size_t size = 0;
  auto fd = openRegular(file, size);
  if (!fd || size > kMaximumConditionReadSize) throw unreadable();
  vorne::Data& buffer = threadScanBuffer();
  buffer.clear();
  buffer.reserve(size);
  const bool read = readChunks(fd->get(), kMaximumConditionReadSize, true,
                               [&](const std::uint8_t* bytes, std::size_t length) {
                                 buffer.insert(buffer.end(), bytes, bytes + length);
                               });
  struct GiveBackLargeBuffer {
    vorne::Data& buffer;
    ~GiveBackLargeBuffer() {
      if (buffer.capacity() > kKeptScanBufferSize) vorne::Data().swap(buffer);
    }
  } giveBack{buffer};
  if (!read) throw unreadable();
  return matcher.scan(std::span<const std::uint8_t>(buffer.data(), buffer.size()));
}

}  // namespace valdrin::dsl
