/*
 * Answers questions about mounted volumes by joining two sources: the mount table gives the mount
 * point, options and device numbers, and sysfs gives the disk's attributes for those numbers. The
 * object keeps only the two root paths and reads the table again on each call, so two calls can
 * disagree when a mount changes in between. A volume matches a mount point only when the path text
 * is equal.
 */
#include "platform/volumes/mounted_volumes.h"

#include <algorithm>
#include <cerrno>

namespace vorne {

MountTableVolumes::MountTableVolumes(std::string mountInfoPath, std::filesystem::path sysRoot)
    : mountInfoPath_(std::move(mountInfoPath)), sysRoot_(std::move(sysRoot)) {}

std::optional<std::vector<FileURL>> MountTableVolumes::mountedVolumeURLs() {
  const auto table = readMountTable(mountInfoPath_);
  if (!table) return std::nullopt;
  std::vector<FileURL> urls;
  for (const auto& entry : *table) {
    auto url = FileURL::fromPath(entry.mountPoint, true);
    if (!url) continue;
    if (std::find(urls.begin(), urls.end(), *url) == urls.end()) urls.push_back(std::move(*url));
  }
  return urls;
}

MountEntry MountTableVolumes::mountAt(const FileURL& volume) const {
  const auto table = readMountTable(mountInfoPath_);
  if (!table) throw VolumeError(EIO, "The mount table cannot be read");
  // Searched from the end, because a later mount at the same path hides the earlier ones.
  const auto found = std::find_if(table->rbegin(), table->rend(),
                                  [&](const MountEntry& entry) { return entry.mountPoint == volume.path(); });
  if (found == table->rend()) throw VolumeError(ENOENT, "No volume is mounted at " + volume.path());
  return *found;
}

VolumeResourceValues MountTableVolumes::resourceValues(const FileURL& volume) {
  const auto mount = mountAt(volume);
  VolumeResourceValues values;
  values.volumeName = volume.lastPathComponent();
  values.isReadOnly = mount.readOnly;
  if (mount.major == 0) {
    values.isRemovable = false;
    values.isEjectable = false;
    return values;
  }
  const auto device = blockDeviceWithNumbers(sysRoot_, mount.major, mount.minor);
  // The name and the read-only state come from the mount alone, so they are still returned here.
  if (!device) return values;
  // Must come before the "removable" attribute: a loop disk can hold "0" there and would otherwise
  // be reported as fixed.
  if (readSysfsAttribute(device->diskFolder / "loop/backing_file")) {
    values.isRemovable = true;
    values.isEjectable = true;
    return values;
  }
  if (const auto removable = readSysfsAttribute(device->diskFolder / "removable")) {
    if (*removable == "1") {
      values.isRemovable = true;
    } else if (*removable == "0") {
      values.isRemovable = false;
    } else {
      throw VolumeError(EINVAL, "Unexpected removable attribute of " + device->diskName);
    }
  }
  if (const auto events = readSysfsAttribute(device->diskFolder / "events")) {
    // The added spaces make this a whole-word match, also at either end of the list. An empty
    // attribute gives false, not unknown.
    values.isEjectable = (" " + *events + " ").find(" eject_request ") != std::string::npos;
  }
  return values;
}

std::optional<std::string> MountTableVolumes::bsdNameForVolume(const FileURL& volume) {
  const auto table = readMountTable(mountInfoPath_);
  if (!table) return std::nullopt;
  const auto found = std::find_if(table->rbegin(), table->rend(),
                                  [&](const MountEntry& entry) { return entry.mountPoint == volume.path(); });
  if (found == table->rend() || found->major == 0) return std::nullopt;
  const auto device = blockDeviceWithNumbers(sysRoot_, found->major, found->minor);
  if (!device) return std::nullopt;
  // This is the partition's own name where a partition is mounted, such as "sdb1", not the name of
  // its disk.
  return device->name;
}

}  // namespace vorne
