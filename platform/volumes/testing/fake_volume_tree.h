#pragma once
// A fake mount table and sysfs tree in a temporary folder, removed with the
// object, for tests of the volume services and their users.

#include <filesystem>
#include <optional>
#include <string>

namespace vorne::testing {

struct FakeDisk {
  std::string name;                       // "sdb", "loop0"
  std::optional<std::string> removable;   // the attribute's text; nothing: no file
  std::optional<std::string> events;
  std::optional<std::string> backingFile; // makes it a loop device
};

class FakeVolumeTree {
 public:
  FakeVolumeTree();
  ~FakeVolumeTree();
  FakeVolumeTree(const FakeVolumeTree&) = delete;
  FakeVolumeTree& operator=(const FakeVolumeTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string mountInfoPath() const { return (root_ / "mountinfo").string(); }
  std::filesystem::path sysRoot() const { return root_ / "sys"; }

  // A disk with the numbers major:minor, under devices/ with the links of
  // dev/block and class/block.
  void addDisk(const FakeDisk& disk, unsigned major, unsigned minor);
  // A partition `name` of the disk, numbered major:minor.
  void addPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor);
  // Replaces an attribute file of the disk by a folder: reading it fails.
  void makeAttributeUnreadable(const std::string& disk, const std::string& attribute);
  // Appends a mount line; `options` such as "ro,nosuid" ("" for none).
  void addMount(const std::string& mountPoint, unsigned major, unsigned minor, const std::string& options,
                const std::string& type = "ext4");
  // A real folder under the root, made for a volume to be scanned.
  std::filesystem::path makeFolder(const std::string& relative);

 private:
  std::filesystem::path diskFolder(const std::string& disk) const;
  std::filesystem::path root_;
  int nextMountId_ = 20;
};

}  // namespace vorne::testing
