/*
 * Tests the mount-table parser, the volume service and the disk-image service without touching the
 * machine's real mounts. The parser gets literal lines; the other tests fill a fake tree, point a
 * service at its roots and compare the answers. Together they hold apart the three outcomes
 * callers depend on: a known value, an unknown one (nullopt) and a thrown VolumeError.
 */
#include <gtest/gtest.h>

#include "platform/volumes/disk_images.h"
#include "platform/volumes/mount_table.h"
#include "platform/volumes/mounted_volumes.h"
#include "platform/volumes/testing/fake_volume_tree.h"

namespace vorne {
namespace {

using testing::FakeDisk;
using testing::FakeVolumeTree;

TEST(MountTableTest, ParsesTheKernelsLineWithEscapedPathsAndOptionalFields) {
  // Two optional fields stand before the "-", so the type and source are found only by searching
  // for it. In the C++ literal "\\040" is the four characters \040.
  const auto entry = parseMountInfoLine(
      "36 35 7:3 / /Volumes/My\\040Disk\\134x ro,nosuid master:1 shared:7 - ext4 /dev/loop3 rw,errors=remount-ro");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mountPoint, "/Volumes/My Disk\\x");
  EXPECT_EQ(entry->major, 7u);
  EXPECT_EQ(entry->minor, 3u);
  EXPECT_EQ(entry->fileSystemType, "ext4");
  EXPECT_EQ(entry->source, "/dev/loop3");
  // This comes from the mount's own "ro": the superblock says "rw", and "errors=remount-ro" is a
  // different option.
  EXPECT_EQ(entry->readOnly, true);
  // The superblock read-only makes the mount read-only too.
  EXPECT_EQ(parseMountInfoLine("1 0 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 ro")->readOnly, true);
  EXPECT_EQ(parseMountInfoLine("1 0 8:1 / /mnt rw - ext4 /dev/sda1 rw")->readOnly, false);
  // The super options are absent here, which is still a valid line, and "relatime" says nothing
  // about writing.
  EXPECT_EQ(parseMountInfoLine("1 0 8:1 / /mnt relatime - ext4 /dev/sda1")->readOnly, std::nullopt);
  // In turn: no fields at all, no separator, device numbers without a colon, and a mount point
  // that is not absolute.
  for (const char* bad : {"", "1 0 8:1 / /mnt rw", "1 0 8x1 / /mnt rw - ext4 src rw", "1 0 8:1 / relative rw - ext4 src rw"}) {
    EXPECT_FALSE(parseMountInfoLine(bad)) << bad;
  }
}

// One disk with its mount options and the values expected from them; an expected nullopt means the
// value must be unknown, not false.
struct ValuesCase {
  const char* name;
  const char* options;
  FakeDisk disk;
  std::optional<bool> readOnly, removable, ejectable;
};

class ResourceValuesTest : public ::testing::TestWithParam<ValuesCase> {};

// The mount lies on partition 8:17 while the attributes belong to disk 8:16, so every case also
// covers the step from a partition to its disk. The device name must stay the partition's.
TEST_P(ResourceValuesTest, ComeFromTheMountOptionsAndTheDisksAttributes) {
  const auto& c = GetParam();
  FakeVolumeTree tree;
  tree.addDisk(c.disk, 8, 16);
  tree.addPartition(c.disk.name, c.disk.name + "1", 8, 17);
  tree.addMount("/Volumes/Data", 8, 17, c.options);
  MountTableVolumes volumes(tree.mountInfoPath(), tree.sysRoot());
  const auto values = volumes.resourceValues(FileURL("/Volumes/Data", true));
  EXPECT_EQ(values.volumeName, "Data");
  EXPECT_EQ(values.isReadOnly, c.readOnly);
  EXPECT_EQ(values.isRemovable, c.removable);
  EXPECT_EQ(values.isEjectable, c.ejectable);
  EXPECT_EQ(volumes.bsdNameForVolume(FileURL("/Volumes/Data", true)), c.disk.name + "1");
}

// FixedDisk has an empty events file and so is not ejectable, while NothingKnown has no file and
// stays unknown. DiskImage holds "0" and no eject_request, yet both values are true because the
// backing file decides first. The lambda supplies the test names, which must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Disks, ResourceValuesTest,
    ::testing::Values(
        ValuesCase{"UsbStick", "ro", {"sdb", "1", "media_change eject_request", {}}, true, true, true},
        ValuesCase{"FixedDisk", "rw", {"sda", "0", "", {}}, false, false, false},
        ValuesCase{"NothingKnown", "", {"sdc", {}, {}, {}}, std::nullopt, std::nullopt, std::nullopt},
        ValuesCase{"RemovableNotEjectable", "ro", {"mmc", "1", "media_change", {}}, true, true, false},
        ValuesCase{"DiskImage", "ro", {"loop0", "0", "", "/Users/avery/a.img"}, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MountedVolumesTest, ListsEachMountPointOnceAndTheLastMountThere) {
  FakeVolumeTree tree;
  tree.addDisk({"sdb", "1", "eject_request", {}}, 8, 16);
  tree.addMount("/", 0, 30, "rw", "overlay");
  tree.addMount("/Volumes/Stick", 0, 40, "rw", "tmpfs");
  // Hides the tmpfs mounted at the same path. If the earlier mount were used, the read-only and
  // removable checks below would both see false.
  tree.addMount("/Volumes/Stick", 8, 16, "ro");
  MountTableVolumes volumes(tree.mountInfoPath(), tree.sysRoot());
  const auto urls = volumes.mountedVolumeURLs();
  ASSERT_TRUE(urls);
  // Three mounts give two URLs, in the order in which each path first appeared.
  EXPECT_EQ(*urls, (std::vector<FileURL>{FileURL("/", true), FileURL("/Volumes/Stick", true)}));
  // A file system without a block device is neither removable nor ejectable.
  const auto root = volumes.resourceValues(FileURL("/", true));
  EXPECT_EQ(root.isRemovable, false);
  EXPECT_EQ(root.isEjectable, false);
  EXPECT_EQ(volumes.bsdNameForVolume(FileURL("/", true)), std::nullopt);
  const auto stick = volumes.resourceValues(FileURL("/Volumes/Stick", true));
  EXPECT_EQ(stick.isReadOnly, true);
  EXPECT_EQ(stick.isRemovable, true);
}

TEST(MountedVolumesTest, UnreadableValuesAndUnknownVolumesThrowAMissingDeviceLeavesThemUnknown) {
  FakeVolumeTree tree;
  tree.addDisk({"sdb", "1", "eject_request", {}}, 8, 16);
  tree.makeAttributeUnreadable("sdb", "removable");
  tree.addMount("/Volumes/Broken", 8, 16, "ro");
  // No disk has the numbers 8:99, so the lookup in dev/block finds no link. The options still give
  // the read-only state, and only the values from sysfs stay unknown.
  tree.addMount("/Volumes/Gone", 8, 99, "ro");
  MountTableVolumes volumes(tree.mountInfoPath(), tree.sysRoot());
  // The mount and the disk are both found; the throw comes from reading "removable", which is now
  // a folder.
  EXPECT_THROW(volumes.resourceValues(FileURL("/Volumes/Broken", true)), VolumeError);
  EXPECT_THROW(volumes.resourceValues(FileURL("/Volumes/NotMounted", true)), VolumeError);
  const auto gone = volumes.resourceValues(FileURL("/Volumes/Gone", true));
  EXPECT_EQ(gone.isReadOnly, true);
  EXPECT_EQ(gone.isRemovable, std::nullopt);
  EXPECT_EQ(gone.isEjectable, std::nullopt);

  MountTableVolumes noTable((tree.root() / "missing").string(), tree.sysRoot());
  // A table that cannot be opened gives nullopt, which differs from an empty list of volumes.
  EXPECT_EQ(noTable.mountedVolumeURLs(), std::nullopt);
}

TEST(DiskImagesTest, TheBackingFileOfALoopDiskOrOfItsPartitionsDisk) {
  FakeVolumeTree tree;
  tree.addDisk({"loop0", "0", "", "/Users/avery/Downloads/offer.img"}, 7, 0);
  // The partition's major number, 259, differs from its disk's 7, so the disk can be found only
  // through the folder that contains the partition.
  tree.addPartition("loop0", "loop0p1", 259, 0);
  tree.addDisk({"loop1", "0", "", "/tmp/old.img (deleted)"}, 7, 1);
  tree.addDisk({"loop2", "0", "", "relative.img"}, 7, 2);
  tree.addDisk({"sdb", "1", "", {}}, 8, 16);
  LoopDiskImages images(tree.sysRoot());
  EXPECT_EQ(images.imageURLForDevice("loop0"), FileURL("/Users/avery/Downloads/offer.img"));
  EXPECT_EQ(images.imageURLForDevice("loop0p1"), FileURL("/Users/avery/Downloads/offer.img"));
  // loop1's file is marked deleted, loop2's path is relative, sdb has no backing file and loop9 is
  // not in the tree. The last three names are not single path components.
  for (const char* none : {"loop1", "loop2", "sdb", "loop9", "../block/loop0", "..", ""}) {
    EXPECT_EQ(images.imageURLForDevice(none), std::nullopt) << none;
  }
}

}  // namespace
}  // namespace vorne
