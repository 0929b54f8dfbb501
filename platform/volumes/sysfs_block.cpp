/*
 * Finds block devices in a sysfs tree and reads their attribute files. Both lookups build a link
 * path, one from numbers and one from a name, and a shared helper resolves it to the real folder
 * and works out the whole disk. Callers then append an attribute's name to that disk's folder and
 * read it. A missing link or file gives nullopt, while other failures to resolve, open or read
 * throw VolumeError.
 */
#include "platform/volumes/sysfs_block.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.h"
#include "platform/values/file_url.h"
#include "platform/volumes/volume_protocols.h"

namespace vorne {
namespace {

// Attributes are one short line; anything longer is no attribute of ours.
constexpr std::size_t kMaximumAttributeSize = 4096;

// For a link to block/loop0/loop0p1 the name is "loop0p1", while diskFolder ends in "loop0"
// because the folder holds "partition". For a whole disk both names are the same.
std::optional<SysfsBlockDevice> deviceAt(const std::filesystem::path& link) {
  std::error_code error;
  // The kernel's own links lead from dev/ and class/ to the device folder.
  const auto folder = std::filesystem::canonical(link, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    throw VolumeError(error.value(), "Cannot resolve " + link.string() + ": " + error.message());
  }
  SysfsBlockDevice device;
  device.name = folder.filename().string();
  device.diskFolder = folder;
  // A partition's folder lies inside its disk's and holds "partition".
  if (std::filesystem::exists(folder / "partition", error)) device.diskFolder = folder.parent_path();
  device.diskName = device.diskFolder.filename().string();
  return device;
}

}  // namespace

std::optional<SysfsBlockDevice> blockDeviceWithNumbers(const std::filesystem::path& sysRoot, unsigned major,
                                                      unsigned minor) {
  return deviceAt(sysRoot / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<SysfsBlockDevice> blockDeviceNamed(const std::filesystem::path& sysRoot, const std::string& name) {
  // Without this check "../block/loop0" would also resolve to a disk.
  if (!FileURL::isSinglePathComponent(name)) return std::nullopt;
  return deviceAt(sysRoot / "class/block" / name);
}

std::optional<std::string> readSysfsAttribute(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a link in the last component an error, and O_NONBLOCK keeps the open from
  // waiting on a FIFO.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw VolumeError(errno, "Cannot open " + file.string() + ": " + std::strerror(errno));
  }
  std::string text(kMaximumAttributeSize, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const auto count = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      throw VolumeError(errno, "Cannot read " + file.string() + ": " + std::strerror(errno));
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  // Cuts off the zero bytes that the reads did not fill.
  text.resize(filled);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace vorne
