#pragma once
// The file manager's mounted volumes and the disk-arbitration session, read
// from the mount table and the block devices in sysfs. Both roots are
// parameters so that tests read fake trees.

#include <filesystem>
#include <string>

#include "platform/volumes/mount_table.h"
#include "platform/volumes/sysfs_block.h"
#include "platform/volumes/volume_protocols.h"

namespace vorne {

// Resource values of a mount:
// - read-only from its options (unknown when they say neither "ro" nor "rw");
// - a mount with no block device (device major 0: tmpfs, proc, overlay ...)
//   is neither removable nor ejectable;
// - an attached disk image (a loop device, whose disk has loop/backing_file)
//   is removable and ejectable, as the platform reports its images;
// - any other disk: removable from its "removable" attribute ("1" or "0"),
//   ejectable when its "events" attribute lists "eject_request"; a missing
//   attribute (or a device missing from sysfs) leaves the value unknown.
class MountTableVolumes : public MountedVolumesProtocol, public DiskArbitrationSessionProtocol {
 public:
  explicit MountTableVolumes(std::string mountInfoPath = kMountInfoPath,
                             std::filesystem::path sysRoot = kSysfsRoot);

  // A mount point mounted over again is listed once, where it was first
  // mounted: the file system seen there is the last one mounted.
  std::optional<std::vector<FileURL>> mountedVolumeURLs() override;
  VolumeResourceValues resourceValues(const FileURL& volume) override;
  std::optional<std::string> bsdNameForVolume(const FileURL& volume) override;

 private:
  // The visible (last) mount at the path; throws VolumeError when there is none.
  MountEntry mountAt(const FileURL& volume) const;

  std::string mountInfoPath_;
  std::filesystem::path sysRoot_;
};

}  // namespace vorne
