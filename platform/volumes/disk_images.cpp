#include "platform/volumes/disk_images.h"

namespace vorne {

LoopDiskImages::LoopDiskImages(std::filesystem::path sysRoot) : sysRoot_(std::move(sysRoot)) {}

std::optional<FileURL> LoopDiskImages::imageURLForDevice(const std::string& bsdName) {
  try {
    const auto device = blockDeviceNamed(sysRoot_, bsdName);
    if (!device) return std::nullopt;
    auto backing = readSysfsAttribute(device->diskFolder / "loop/backing_file");
    if (!backing || backing->empty() || backing->front() != '/') return std::nullopt;
    // The kernel keeps the name of a backing file removed since it was
    // attached, marked; that name may now be another file.
    const std::string deleted = " (deleted)";
    if (backing->size() >= deleted.size() && backing->ends_with(deleted)) return std::nullopt;
    return FileURL::fromPath(*backing);
  } catch (const VolumeError&) {
    return std::nullopt;
  }
}

}  // namespace vorne
