/*
 * Checks parseMapsLine on fixed lines, without reading a real process: the type, protection and
 * path each kind of mapping gets, the numbers taken from a line, and the malformed lines that give
 * no record.
 */
#include "platform/memory/region_records.h"

#include <gtest/gtest.h>

namespace vorne::memory {
namespace {

struct MapsCase {
  const char* line;
  std::uint32_t protection;
  std::optional<std::string> type;
  std::optional<std::string> path;
};

TEST(RegionRecords, LinuxMappingsGetTypesAndBackingFiles) {
  // Expected protections are sums of the bits: r-x is 1 + 4 = 5, rwx is 1 + 2 + 4 = 7. The rwx row
  // without a name is __TEXT, not VM_ALLOCATE, because execute is decided first.
  const MapsCase cases[] = {
      {"55d4c1a2b000-55d4c1a2d000 r-xp 00002000 08:01 1234    /usr/bin/cat", 5, "__TEXT", "/usr/bin/cat"},
      {"7f0000000000-7f0000001000 rwxp 00000000 00:00 0 ", 7, "__TEXT", std::nullopt},
      {"7ffd5e9f3000-7ffd5e9f5000 r-xp 00000000 00:00 0       [vdso]", 5, "__TEXT", std::nullopt},
      {"55d4c2000000-55d4c2021000 rw-p 00000000 00:00 0       [heap]", 3, "MALLOC", std::nullopt},
      {"7ffd5e900000-7ffd5e921000 rw-p 00000000 00:00 0       [stack]", 3, "Stack", std::nullopt},
      {"7f1000000000-7f1000002000 rw-p 00004000 08:01 99      /lib/x86_64-linux-gnu/libc.so.6", 3, "__DATA",
       "/lib/x86_64-linux-gnu/libc.so.6"},
      {"7f1000002000-7f1000003000 r--p 00000000 08:01 99      /lib/libc.so.6", 1, "__DATA_CONST", "/lib/libc.so.6"},
      {"7f1000003000-7f1000004000 ---p 00010000 08:01 99      /lib/libc.so.6", 0, "__DATA_CONST", "/lib/libc.so.6"},
      {"7f2000000000-7f2000001000 ---p 00000000 00:00 0", 0, "VM_ALLOCATE", std::nullopt},
      {"7ffd5e9f1000-7ffd5e9f3000 r--p 00000000 00:00 0       [vvar]", 1, std::nullopt, std::nullopt},
      // Spaces stay in a name; a line feed arrives escaped.
      {"7f3000000000-7f3000001000 r--p 00000000 08:01 7       /tmp/a b\\012c", 1, "__DATA_CONST",
       "/tmp/a b\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto record = parseMapsLine(c.line);
    // Must be an ASSERT: the checks below dereference the record.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->protection, c.protection);
    EXPECT_EQ(record->type, c.type);
    EXPECT_EQ(record->path, c.path);
  }
}

// The fields are hexadecimal without a prefix, and the length is a difference: 0x3000 - 0x1000 =
// 0x2000.
TEST(RegionRecords, RangeAndOffsetAreRead) {
  const auto record = parseMapsLine("1000-3000 r--p 0000a000 08:01 5 /x");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->start, 0x1000u);
  EXPECT_EQ(record->length, 0x2000u);
  EXPECT_EQ(record->offset, 0xa000u);
}

TEST(RegionRecords, LinesThatAreNoMappingAreRefused) {
  // In order: no range in the first two, an end below its start, no inode, an end that is not
  // hexadecimal, and permissions of three characters.
  for (const char* line : {"", "garbage", "3000-1000 r--p 0 08:01 5 /x", "1000-2000 r--p 0 08:01",
                           "1000-zz00 r--p 0 08:01 5", "1000-2000 r-p 0 08:01 5"}) {
    EXPECT_FALSE(parseMapsLine(line)) << line;
  }
}

}  // namespace
}  // namespace vorne::memory
