/*
 * Describes an item in two steps: it is examined by name, and a regular file is then opened and
 * examined again through its descriptor. The two entry points differ in whether a link is followed
 * and which name decides the type; both end in inspected(), which fills in the metadata.
 */
#include "engine/utilities/filetypes/file_metadata.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "engine/utilities/file_reading/regular_file.h"
#include "platform/metadatasearch/content_type.h"

namespace valdrin::engine {
namespace {

// A file system may leave out the birth time even when asked, so stx_mask has to be checked before
// stx_btime is used.
constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

std::optional<struct statx> statxOf(int folderFd, const char* name, int flags) {
  struct statx status {};
  if (::statx(folderFd, name, flags | AT_STATX_SYNC_AS_STAT, kWanted, &status) != 0) return std::nullopt;
  return status;
}

// Before the epoch the seconds are negative while the nanoseconds still count forward: -1 s with
// 500000000 ns is half a second before it.
vorne::Date dateOf(const statx_timestamp& time) {
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                                         std::chrono::nanoseconds(time.tv_nsec)));
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `status` describes the item at the name; a regular file is opened, and then
// described through its descriptor, which is what a hash will read.
InspectedItem inspected(const std::string& typeName, struct statx status, std::optional<reading::OpenedFile> opened) {
  InspectedItem item;
  if (opened) {
    // The empty name with AT_EMPTY_PATH examines the descriptor itself. Should that fail, the
    // description by name stays and the descriptor is not handed on.
    if (const auto ofOpened = statxOf(opened->fd.get(), "", AT_EMPTY_PATH)) {
      status = *ofOpened;
      item.readable = std::move(opened->fd);
    }
  }
  ItemMetadata& metadata = item.metadata;
  metadata.mode = status.stx_mode;
  metadata.size = static_cast<std::int64_t>(status.stx_size);
  metadata.modified = dateOf(status.stx_mtime);
  metadata.created = (status.stx_mask & STATX_BTIME) != 0 ? dateOf(status.stx_btime) : dateOf(status.stx_ctime);
  // Comes after the descriptor was moved into the item, because the type question is given that
  // descriptor.
  metadata.typeIdentifier = vorne::metadata::contentTypeOfItem(typeName, metadata.mode, item.readable.get());
  return item;
}

// The name the item a link leads to has where it lies.
std::string targetName(const std::string& path) {
  // realpath allocates its answer with malloc, hence free as the deleter. A path that cannot be
  // resolved falls back to its own last component.
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
  return resolved ? lastComponent(resolved.get()) : lastComponent(path);
}

}  // namespace

bool ItemMetadata::isRegularFile() const { return S_ISREG(mode); }
bool ItemMetadata::isFolder() const { return S_ISDIR(mode); }

std::optional<InspectedItem> inspectItemAt(int folderFd, const std::string& name) {
  const auto status = statxOf(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!status) return std::nullopt;
  std::optional<reading::OpenedFile> opened;
  // When the open fails, or finds something else there by now, the item is still described from
  // the first look, but without a descriptor.
  if (S_ISREG(status->stx_mode)) opened = reading::openRegularFileAt(folderFd, name);
  return inspected(name, *status, std::move(opened));
}

std::optional<InspectedItem> inspectItemFollowingLink(const std::string& path) {
  struct stat own {};
  // Looks at the path itself, since the statx below follows a link and cannot tell that there was
  // one.
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  const auto status = statxOf(AT_FDCWD, path.c_str(), 0);
  if (!status) return std::nullopt;
  std::optional<reading::OpenedFile> opened;
  if (S_ISREG(status->stx_mode)) opened = reading::openRegularFile(path);
  // A link "run" that leads to "/x/install.sh" is typed by the name "install.sh".
  return inspected(S_ISLNK(own.st_mode) ? targetName(path) : lastComponent(path), *status, std::move(opened));
}

}  // namespace valdrin::engine
