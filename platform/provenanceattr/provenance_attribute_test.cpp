/*
 * Pins the record's byte order with a literal expected array, and the exact-size rule with inputs
 * one byte short and one byte long.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/provenanceattr/provenance_attribute.h"

namespace vorne::provenanceattr {
namespace {

TEST(ProvenanceAttribute, LittleEndianLayout) {
  const auto bytes = encode({1, 0x0203, 0x0A0B0C0D0E0F1011});
  const std::array<std::uint8_t, 11> expected{1, 0x03, 0x02, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode(bytes), (ProvenanceTrackingAttributes{1, 0x0203, 0x0A0B0C0D0E0F1011}));
}

TEST(ProvenanceAttribute, OnlyElevenBytes) {
  EXPECT_FALSE(decode(std::vector<std::uint8_t>(10, 1)));
  EXPECT_FALSE(decode(std::vector<std::uint8_t>(12, 1)));
  EXPECT_EQ(decode(std::vector<std::uint8_t>(11, 0xFF))->index, UINT64_MAX);
  // Version 2 survives the round trip: decode checks only the size and leaves judging the version
  // to its caller.
  EXPECT_EQ(decode(encode({2, 0, 7}))->version, 2);
}

}  // namespace
}  // namespace vorne::provenanceattr
