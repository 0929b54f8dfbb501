#include "framework/runtime/events/path_event_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <typeinfo>

#include "framework/files/magic/plugin_magic.h"
#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_digest.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/version/vorne_version.h"
#include "platform/codesign/codesign.h"

namespace valdrin {
namespace {

vorne::Date dateOf(const struct statx_timestamp& time) {
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                                       std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

std::optional<PathEventFileFacts> pathEventFileFacts(VDPluginPathProtocol& entry, std::int64_t hashSizeLimit) {
  // Only the plain kind answers every question from the item at its path;
  // subclasses (overlays, doubles) answer for themselves.
  if (typeid(entry) != typeid(VDPluginFile) || !files::runningVorneIsAtLeast(11, 0)) return std::nullopt;
  auto& file = dynamic_cast<VDPluginFile&>(entry);
  const std::string path = file.getPath();
  struct statx item {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &item) != 0 ||
      !S_ISREG(item.stx_mode)) {
    return std::nullopt;
  }
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_ino != item.stx_ino || major(opened.st_dev) != item.stx_dev_major ||
      minor(opened.st_dev) != item.stx_dev_minor) {
    return std::nullopt;
  }
  PathEventFileFacts facts;
  // File systems that keep no birth time give the last status change.
  facts.created = dateOf((item.stx_mask & STATX_BTIME) ? item.stx_btime : item.stx_ctime);
  facts.modified = dateOf(item.stx_mtime);
  facts.size = static_cast<std::int64_t>(opened.st_size);
  // The hash's first read also gives libmagic what it types a small file by.
  thread_local vorne::Data head;
  head.clear();
  if (facts.size > hashSizeLimit) {
    facts.tooLargeToHash = true;
  } else {
    try {
      facts.sha256 = files::sha256OfOpenFile(fd.get(), opened, SIZE_MAX, &head);
    } catch (const std::exception&) {
    }
  }
  // A digest already known was not read: a small file's bytes are read once here.
  if (head.empty() && facts.size > 0 && static_cast<std::uint64_t>(facts.size) <= files::kDigestReadBytes) {
    head.resize(static_cast<std::size_t>(facts.size));
    const auto got = ::pread(fd.get(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  try {
    if (facts.size == 0) {
      facts.mimeType = file.getMimeType();
    } else {
      VDPluginMagic magic{VDLogger(VDPluginMagic::kCategory)};
      facts.mimeType =
          magic.getMagicOfOpenFile(fd.get(), head, static_cast<std::uint64_t>(facts.size), true, file.description());
    }
  } catch (const std::exception&) {
  }
  facts.mayBeSigned = vorne::mayCarryEmbeddedSignature(fd.get());
  return facts;
}

}  // namespace valdrin
