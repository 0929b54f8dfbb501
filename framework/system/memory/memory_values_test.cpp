// The process-memory API's values, without any process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/path_protocols.h"
#include "framework/system/memory/binary_image_list.h"
#include "framework/system/memory/memory_error.h"
#include "framework/system/memory/memory_region.h"

namespace valdrin {
namespace {

TEST(Protection, DescriptionIsThreeLetters) {
  // Braces holding values pick the initializer-list constructor, which ORs the bits together, so
  // read (1) and execute (4) make 5 and print as "r-x". Empty braces pick the default constructor
  // and leave 0, and parentheses pick the raw-value constructor.
  const std::pair<Protection, const char*> cases[] = {
      {Protection{Protection::read, Protection::execute}, "r-x"},
      {Protection{}, "---"},
      {Protection{Protection::read, Protection::write, Protection::execute}, "rwx"},
      {Protection(Protection::write), "-w-"},
  };
  for (const auto& [protection, text] : cases) EXPECT_EQ(protection.description(), text);
}

TEST(MemoryRegion, RecordWithoutTypeOrFile) {
  // Type and file stay unset in the record, which is what the "unknown type" and null file
  // expectations below depend on.
  vorne::memory::RegionRecord record;
  record.start = 0x1000;
  record.length = 0x3000;
  // 5 is read (1) plus execute (4), with the write bit (2) clear.
  record.protection = 5;
  const VDMemoryRegion region(record, 42, nullptr);
  EXPECT_EQ(region.regionType(), "unknown type");
  EXPECT_EQ(region.start(), 0x1000u);
  // The end is exclusive: start 0x1000 plus length 0x3000 gives 0x4000, the first address past the
  // region.
  EXPECT_EQ(region.end(), 0x4000u);
  EXPECT_EQ(region.size(), 0x3000u);
  EXPECT_EQ(region.protections().description(), "r-x");
  EXPECT_EQ(region.file(), nullptr);
}

TEST(MemoryRegion, BackingFileIsAPathEntry) {
  const VDMemoryRegion region(7, nullptr, Protection{Protection::read}, "__DATA_CONST", "/usr/lib/libz.so", 0x10,
                              0x20);
  const auto file = region.file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->getPath(), "/usr/lib/libz.so");
  EXPECT_EQ(region.regionType(), "__DATA_CONST");
}

TEST(MemoryRegion, ReadWithoutTaskIsABadPointer) {
  // The range spans 0x1000 bytes, so the read cannot fail for want of length; the null task is
  // what must turn it into BadPtr.
  VDMemoryRegion region(7, nullptr, Protection{Protection::read}, "__TEXT", std::nullopt, 0xABC000, 0xABD000);
  try {
    region.getMemory(16);
    FAIL() << "read without a task";
  } catch (const MemErr& error) {
    EXPECT_EQ(error.errorCase(), MemErr::BadPtr);
  }
}

TEST(BinaryImageList, ImagesFromDictionariesOfTexts) {
  const vorne::Array list{
      vorne::Dictionary{{"DisplayName", "helper"}, {"ExecutablePath", "/opt/helper"}},
      vorne::Dictionary{{"ExecutablePath", "/lib/libc.so.6"}},
      vorne::Dictionary{},
  };
  // A missing key reads as empty text and does not reject the list, so even the empty dictionary
  // yields an image and the three results keep the positions of their elements.
  const auto images = binaryImagesFromList(list);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]->displayName(), "helper");
  EXPECT_EQ(images[0]->path(), "/opt/helper");
  EXPECT_EQ(images[1]->displayName(), "");
  EXPECT_EQ(images[1]->path(), "/lib/libc.so.6");
  EXPECT_EQ(images[2]->path(), "");
}

TEST(BinaryImageList, AnyUnusableElementGivesNothing) {
  const vorne::Value good = vorne::Dictionary{{"DisplayName", "a"}, {"ExecutablePath", "/a"}};
  // The unusable element comes last in the first two lists and first in the third, so neither
  // position may let a partial result through. The third list also shows that a non-text value
  // under a key other than the name and path is enough to reject it.
  const vorne::Array lists[] = {
      {good, vorne::Value("not a dictionary")},
      {good, vorne::Dictionary{{"DisplayName", "b"}, {"ExecutablePath", 12}}},
      {vorne::Dictionary{{"DisplayName", "b"}, {"Other", vorne::Array{}}}, good},
  };
  for (const auto& list : lists) {
    try {
      binaryImagesFromList(list);
      // ADD_FAILURE lets the loop go on to the remaining lists, where FAIL would leave the test at
      // the first one.
      ADD_FAILURE() << "accepted an unusable list";
    } catch (const MemErr& error) {
      EXPECT_EQ(error.errorCase(), MemErr::BadProcessDescription);
    }
  }
}

}  // namespace
}  // namespace valdrin
