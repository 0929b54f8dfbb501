// The argument block decoder fed with hand-made blocks.
#include "framework/system/process/argument_block.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/testing.h"

namespace valdrin {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using vorne::log::testing::CapturedLog;

// The count is copied in the machine's own byte order, which is how the decoder copies it back
// out.
std::string block(std::uint32_t argc, const std::string& rest) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &argc, 4);
  return bytes + rest;
}

VDParsedArguments parse(const std::string& bytes) {
  VDLogger logger("VDProcess");
  return parseArgumentBlock(bytes.data(), bytes.size(), logger);
}

TEST(ArgumentBlock, ArgumentsThenEnvironmentAfterPathAndPadding) {
  // The "s" suffix keeps the NULs inside the literal; without it the string would end at the first
  // one, after the path.
  const auto parsed = parse(block(2, "/bin/tool\0\0\0\0\0\0\0tool\0-v\0HOME=/root\0LANG=C\0\0"s));
  EXPECT_THAT(parsed.arguments, ElementsAre("tool", "-v"));
  EXPECT_THAT(parsed.environment, UnorderedElementsAre(Pair("HOME", "/root"), Pair("LANG", "C")));
}

// With no padding after the path, a decoder that passed one NUL too many would yield "ool".
TEST(ArgumentBlock, FirstArgumentRightAfterThePathsNulIsWhole) {
  const auto parsed = parse(block(1, "/bin/tool\0tool\0\0"s));
  EXPECT_THAT(parsed.arguments, ElementsAre("tool"));
  EXPECT_TRUE(parsed.environment.empty());
}

TEST(ArgumentBlock, ArgumentThatIsNotUtf8IsLeftOutAndTheOthersKeepTheirOrder) {
  // The count of 3 includes the argument that is not UTF-8, so BAD is read as an entry, not as an
  // argument. Its value ends in the middle of a two-byte character, which drops the whole entry,
  // key included.
  const auto parsed = parse(block(3, "/x\0\0x\0\xff\xfe\0after\0BAD=\xc3\0GOOD=1\0\0"s));
  EXPECT_THAT(parsed.arguments, ElementsAre("x", "after"));
  EXPECT_THAT(parsed.environment, UnorderedElementsAre(Pair("GOOD", "1")));
}

TEST(ArgumentBlock, EqualsSignsInEntries) {
  CapturedLog log;
  // The count is 0, so all strings after the padding are entries. A keeps b and loses c, the "==="
  // entry adds nothing, and the second F replaces the first.
  const auto parsed = parse(block(0, "/x\0\0\0A=b=c\0C==d\0=x\0E=\0===\0F=1\0F=2\0\0"s));
  EXPECT_THAT(parsed.environment, UnorderedElementsAre(Pair("A", "b"), Pair("C", "d"), Pair("x", ""), Pair("E", ""),
                                                       Pair("F", "2")));
  vorne::log::ReadOptions everything;
  // The parser logs entries as private, so the message is looked for with private text included.
  everything.includePrivate = true;
  EXPECT_THAT(log.messages(everything), ::testing::Contains("Splitting A=b=c yields too many results"));
}

TEST(ArgumentBlock, CountOfZeroAndEmptyEnvironment) {
  // The padding loop passes all the NULs and reaches the end, so neither of the later loops runs.
  const auto parsed = parse(block(0, "/x\0\0\0"s));
  EXPECT_TRUE(parsed.arguments.empty());
  EXPECT_TRUE(parsed.environment.empty());
}

TEST(ArgumentBlock, NothingIsReadPastTheEnd) {
  // A count larger than what follows, and data cut inside strings.
  for (const std::string& bytes : {block(9, "/x\0a\0b"s), block(1, "/x"s), block(1, ""s), "\x01\x00"s,
                                   block(1, "/x\0a\0K=v"s)}) {
    SCOPED_TRACE(bytes.size());
    const auto parsed = parse(bytes);
    // No block here holds more than two strings after its path, so more arguments than that would
    // have to come from beyond the data.
    EXPECT_LE(parsed.arguments.size(), 2u);
  }
  EXPECT_THAT(parse(block(9, "/x\0a\0b"s)).arguments, ElementsAre("a", "b"));
  // The last entry has no NUL after it and is still taken whole, up to the end of the data.
  EXPECT_THAT(parse(block(1, "/x\0a\0K=v"s)).environment, UnorderedElementsAre(Pair("K", "v")));
}

TEST(ArgumentBlock, EnvironmentIsLoggedOnlyPrivately) {
  CapturedLog log;
  // The second entry has three pieces, so the error line about splitting is checked for the secret
  // as well as the "Env:" lines.
  parse(block(1, "/x\0x\0TOKEN=s3cr3t\0A=b=s3cr3t\0\0"s));
  const auto entries = log.entries();
  // Without this the loop below would pass on an empty log.
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    EXPECT_THAT(entry.message, ::testing::Not(::testing::HasSubstr("s3cr3t")));
    EXPECT_EQ(entry.privacy, vorne::log::Privacy::Private);
  }
  vorne::log::ReadOptions everything;
  everything.includePrivate = true;
  EXPECT_THAT(log.messages(everything), ::testing::Contains("Env: TOKEN=s3cr3t"));
}

}  // namespace
}  // namespace valdrin
