/*
 * Checks that UUID text and bytes convert both ways, that parse refuses near misses, and that
 * random identifiers have the version 4 layout and do not repeat.
 */
#include "platform/values/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vorne {
namespace {

TEST(UUIDTest, TextIsUpperCaseAndParsesInEitherCase) {
  constexpr const char* kText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  auto upper = UUID::parse(kText);
  auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(lower->text(), kText);
  // The first and last bytes show that the bytes keep the order of the text.
  EXPECT_EQ(upper->bytes()[0], 0xE6);
  EXPECT_EQ(upper->bytes()[15], 0x5F);
  EXPECT_EQ(UUID(upper->bytes()), *upper);
}

TEST(UUIDTest, RejectsEverythingButTheHyphenatedForm) {
  // The two texts with a NUL carry explicit lengths: the 37-character one fails on length, the
  // 36-character one passes that test and fails on the embedded NUL.
  for (std::string_view text : {
           std::string_view(""),
           std::string_view("E621E1F8C36C495A93FC0C247A3E6E5F"),
           std::string_view("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"),
           std::string_view(" E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
           std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5F "),
           std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5"),
           std::string_view("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
           std::string_view("E621E1F8+C36C-495A-93FC-0C247A3E6E5F"),
           std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5F\0", 37),
           std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E\0E5F", 36),
           std::string_view("not a uuid"),
       }) {
    EXPECT_EQ(UUID::parse(text), std::nullopt) << text;
  }
}

TEST(UUIDTest, RandomIdentifiersAreVersionFourAndDistinct) {
  std::unordered_set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    UUID id = UUID::random();
    // In version 4 the high half of byte 6 is 4, and the top two bits of byte 8 are 1 and 0, so
    // masking with C0 leaves 80.
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(UUID::parse(id.text()), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vorne
