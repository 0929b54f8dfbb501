#include "dsl/conditions/file_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <typeinfo>

#include "dsl/conditions/linked_executable.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/yara/yara_matcher.h"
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
  std::size_t size = 0;
  int get() const { return fd; }
};

// The item at the path, when it is a regular file reached without a link at
// its own name (for a resolved link: its held target); `size` is its size
// when opened.
std::optional<OpenedContent> openRegular(const VDPluginFileProtocol& file, std::size_t& size) {
  OpenedContent opened;
  if (const auto* linked = dynamic_cast<const LinkedExecutable*>(&file)) {
    opened.fd = linked->contentDescriptor();
    if (::lseek(opened.fd, 0, SEEK_SET) != 0) return std::nullopt;
  } else {
    opened.owned = vorne::UniqueFd(
        ::open(file.getPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    opened.fd = opened.owned.get();
  }
  struct stat info {};
  if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  size = static_cast<std::size_t>(info.st_size);
  opened.size = size;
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

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  bool updated = true;
  const auto update = [&](const std::uint8_t* bytes, std::size_t length) {
    updated = updated && EVP_DigestUpdate(context.get(), bytes, length) == 1;
  };
  if (const auto* held = overlayContent(file)) {
    if (held->size() > limit) return std::nullopt;
    update(held->data(), held->size());
  } else if (!isPlainFileEntry(file)) {
    const auto content = contentOf(file);
    if (!content || content->size() > limit) return std::nullopt;
    update(content->data(), content->size());
  } else {
    std::size_t size = 0;
    auto fd = openRegular(file, size);
    if (!fd || size > limit || !readChunks(fd->get(), limit, true, update)) return std::nullopt;
  }
  vorne::Data digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!updated || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  digest.resize(length);
  return digest;
}

std::shared_ptr<YaraScanResultProtocol> scanFileContent(YaraMatcherProtocol& matcher, VDPluginFileProtocol& file) {
  if (const auto* held = overlayContent(file); held != nullptr && held->size() <= kMaximumConditionReadSize) {
    return matcher.scan(std::span<const std::uint8_t>(held->data(), held->size()));
  }
  const auto content = readWholeFile(file);
  if (!content) {
    throw VDPluginFileError(VDPluginFileError::notAFile, file.getPath() + " cannot be read for a scan");
  }
  return matcher.scan(std::span<const std::uint8_t>(content->data(), content->size()));
}

}  // namespace valdrin::dsl
