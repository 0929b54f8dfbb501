// Descrambling: the chained key, the lengths that matter, and the tables the
// build's generator scrambled.

#include "engine/utilities/descrambler/descramble.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/utilities/descrambler/generator/byte_table.h"
#include "engine/utilities/descrambler/scramble_modulus.h"
#include "engine/utilities/descrambler/test_bytes.h"

namespace valdrin::engine {
namespace {

using byte_tables::scrambleBytes;

// Repeatable but varied bytes: 3, 32, 61 and so on, wrapped at 256 by the cast, so index 9 (264)
// holds 8.
vorne::Data sample(std::size_t length) {
  vorne::Data bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return bytes;
}

TEST(DescrambleBytes, RoundTripAndKeyAtEachLength) {
  // These lengths surround the point where the first key wraps: 166 gives key 166, 167 and 334
  // give key 0, and 1000 gives 165.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{kScrambleModulus - 1},
                                   std::size_t{kScrambleModulus}, std::size_t{2 * kScrambleModulus},
                                   std::size_t{1000}}) {
    const auto plain = sample(length);
    const auto scrambled = scrambleBytes(plain);
    // Copied before the call, so that a write into the input would show in the comparison below.
    const auto input = scrambled;
    const auto answer = descrambleBytes(scrambled);
    EXPECT_EQ(answer, plain) << length;
    // A second call would answer differently if a key were carried over from the first.
    EXPECT_EQ(descrambleBytes(scrambled), answer) << length;
    EXPECT_EQ(scrambled, input) << "the input is left unchanged";
    // An empty list has no element 0 to look at.
    if (length == 0) continue;
    // The first byte is keyed by the length, so a multiple of the modulus leaves it plain.
    EXPECT_EQ(answer[0], scrambled[0] ^ static_cast<std::uint8_t>(length % kScrambleModulus)) << length;
    if (length % kScrambleModulus == 0) {
      EXPECT_EQ(answer[0], scrambled[0]) << length;
    }
    // Every later byte is keyed by the plain byte before it.
    for (std::size_t i = 1; i < length; ++i) {
      // Stops at the first mismatch instead of reporting up to 999 of them.
      ASSERT_EQ(answer[i], scrambled[i] ^ answer[i - 1]) << length << " at " << i;
    }
  }
  EXPECT_TRUE(descrambleBytes({}).empty());
}

TEST(DescrambleBytes, TablesTheBuildScrambled) {
  // The plain table is read at run time, while the getters below return what the generator
  // compiled in.
  const auto entries = byte_tables::readByteTable(VALDRIN_TEST_BYTE_TABLE);
  // Entries are paired by position, so this order has to match the table's.
  const std::vector<std::span<const std::uint8_t>> generated = {
      test_bytes::emptyEntry(), test_bytes::oneByte(), test_bytes::textMarker(), test_bytes::modulusLength(),
      test_bytes::spacedHex()};
  // The loop indexes both lists by one count, so a difference must end the test here.
  ASSERT_EQ(entries.size(), generated.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(descrambleBytes(generated[i]), entries[i].plain) << entries[i].name;
  }
  // Literal bytes check the result without relying on the table reader.
  EXPECT_EQ(descrambleBytes(test_bytes::spacedHex()), (vorne::Data{0xde, 0xad, 0xbe, 0xef, 0x00, 0xff}));
  EXPECT_EQ(test_bytes::modulusLength().size(), kScrambleModulus);

  // The program carries the marker scrambled only.
  const auto& marker = entries[2].plain;
  // The marker came from the table file at run time, so finding it in the running program's own
  // file would mean it was compiled in plain.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  // A search through nothing would also find no marker, and the test would pass without having
  // looked.
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(std::search(program.begin(), program.end(), marker.begin(), marker.end()), program.end());
}

}  // namespace
}  // namespace valdrin::engine
