#pragma once
// The disk-image service: an attached image is a loop device, and the file
// behind it is the loop's backing file (<sys>/block/<disk>/loop/backing_file).

#include <filesystem>

#include "platform/volumes/sysfs_block.h"
#include "platform/volumes/volume_protocols.h"

namespace vorne {

class LoopDiskImages : public DiskImagesProtocol {
 public:
  explicit LoopDiskImages(std::filesystem::path sysRoot = kSysfsRoot);

  // Nothing for a name that is not one path component, a device that is no
  // loop, a detached loop, a backing file that is no absolute path, or one
  // the kernel marks " (deleted)". Errors reading sysfs give nothing too.
  std::optional<FileURL> imageURLForDevice(const std::string& bsdName) override;

 private:
  std::filesystem::path sysRoot_;
};

}  // namespace vorne
