/*
 * Builds a mount table and a sysfs layout as real files in a fresh temporary folder, for the
 * volume code to read in place of the system's own. The constructor lays out an empty skeleton,
 * and later calls add disks, partitions inside a disk's folder, and mount lines. A mount and its
 * device are tied together only by the major:minor numbers, which the test must keep equal in both
 * calls.
 */
#include "platform/volumes/testing/fake_volume_tree.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace vorne::testing {
namespace {

// Making the parent folders is what creates "loop" for loop/backing_file. The temporary stream
// closes at the end of its statement, so the text is written out before the function returns.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Mount points are written as the kernel writes them.
std::string escapeMountPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ') {
      out += "\\040";
    } else if (c == '\t') {
      out += "\\011";
    } else if (c == '\n') {
      out += "\\012";
    } else if (c == '\\') {
      // Without this, a path holding the literal text \040 would be read back with a space.
      out += "\\134";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

FakeVolumeTree::FakeVolumeTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorne-volumes-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(sysRoot() / "dev/block");
  std::filesystem::create_directories(sysRoot() / "class/block");
  std::filesystem::create_directories(sysRoot() / "block");
  // An empty file reads as a table with no mounts; a missing one would read as an unreadable
  // table.
  writeFile(mountInfoPath(), "");
}

FakeVolumeTree::~FakeVolumeTree() {
  std::error_code ignored;
  // The error_code overload is used so that a failed removal does not throw from the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path FakeVolumeTree::diskFolder(const std::string& disk) const {
  return sysRoot() / "devices/fake/block" / disk;
}

void FakeVolumeTree::addDisk(const FakeDisk& disk, unsigned major, unsigned minor) {
  const auto folder = diskFolder(disk.name);
  std::filesystem::create_directories(folder);
  writeFile(folder / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
  if (disk.removable) writeFile(folder / "removable", *disk.removable + "\n");
  if (disk.events) writeFile(folder / "events", *disk.events + "\n");
  if (disk.backingFile) writeFile(folder / "loop/backing_file", *disk.backingFile + "\n");
  const auto numbers = std::to_string(major) + ":" + std::to_string(minor);
  // Relative targets start from the folder that holds the link: two steps up from dev/block or
  // class/block reach the sys root, one step from block. Adding the same numbers or name twice
  // throws, since the link exists.
  std::filesystem::create_directory_symlink("../../devices/fake/block/" + disk.name, sysRoot() / "dev/block" / numbers);
  std::filesystem::create_directory_symlink("../../devices/fake/block/" + disk.name, sysRoot() / "class/block" / disk.name);
  std::filesystem::create_directory_symlink("../devices/fake/block/" + disk.name, sysRoot() / "block" / disk.name);
}

void FakeVolumeTree::addPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor) {
  const auto folder = diskFolder(disk) / name;
  // This file marks the folder as a partition, which sends attribute reads to the parent disk, so
  // no attributes are written here.
  writeFile(folder / "partition", "1\n");
  const auto numbers = std::to_string(major) + ":" + std::to_string(minor);
  const auto target = "../../devices/fake/block/" + disk + "/" + name;
  std::filesystem::create_directory_symlink(target, sysRoot() / "dev/block" / numbers);
  std::filesystem::create_directory_symlink(target, sysRoot() / "class/block" / name);
}

void FakeVolumeTree::makeAttributeUnreadable(const std::string& disk, const std::string& attribute) {
  const auto file = diskFolder(disk) / attribute;
  // The file must go before a folder can take its name. On Linux a folder opens read-only but read
  // fails with EISDIR, which becomes a VolumeError.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
}

void FakeVolumeTree::addMount(const std::string& mountPoint, unsigned major, unsigned minor,
                              const std::string& options, const std::string& type) {
  // Appending keeps the order of the calls as the mount order.
  std::ofstream file(mountInfoPath(), std::ios::app);
  const int id = nextMountId_++;
  // With "ro" for /Volumes/Data on 8:17 the first line is "20 1 8:17 / /Volumes/Data ro shared:20
  // - ext4 /dev/fake ro". Empty options become "relatime" before the separator, where an absent
  // field would shift the later ones.
  file << id << " 1 " << major << ":" << minor << " / " << escapeMountPath(mountPoint) << " "
       << (options.empty() ? "relatime" : options) << " shared:" << id << " - " << type << " /dev/fake "
       << (options.empty() ? "" : options) << "\n";
}

std::filesystem::path FakeVolumeTree::makeFolder(const std::string& relative) {
  const auto folder = root_ / relative;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace vorne::testing
