#pragma once
// Block devices as the kernel shows them under /sys: the device of a
// major:minor pair or of a kernel name, the whole disk of a partition, and
// the disk's attributes. The root is a parameter, so tests use fake trees.

#include <filesystem>
#include <optional>
#include <string>

namespace vorne {

inline constexpr const char* kSysfsRoot = "/sys";

struct SysfsBlockDevice {
  std::string name;                     // "loop0p1", "sdb"
  std::string diskName;                 // the whole disk: "loop0", "sdb"
  std::filesystem::path diskFolder;     // its folder in the tree
};

// The device behind major:minor (<root>/dev/block/M:m); nothing when the
// tree has none.
std::optional<SysfsBlockDevice> blockDeviceWithNumbers(const std::filesystem::path& sysRoot, unsigned major,
                                                      unsigned minor);
// The device of a kernel name (<root>/class/block/<name>); nothing when the
// name is not one path component or the tree has no such device.
std::optional<SysfsBlockDevice> blockDeviceNamed(const std::filesystem::path& sysRoot, const std::string& name);

// The attribute's text without its trailing newline; nothing when the file
// does not exist. Any other failure to read it throws VolumeError.
std::optional<std::string> readSysfsAttribute(const std::filesystem::path& file);

}  // namespace vorne
