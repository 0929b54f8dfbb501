/*
 * Checks the 16- and 32-bit conversions against the system's htons and htonl.
 */
#include "engine/utilities/procinfo/byte_order.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace valdrin::engine {
namespace {

TEST(ByteOrder, MatchesTheSystemConversions) {
  EXPECT_EQ(networkToHost16(htons(8080)), 8080);
  EXPECT_EQ(hostToNetwork16(8080), htons(8080));
  EXPECT_EQ(networkToHost32(htonl(0x01020304u)), 0x01020304u);
  EXPECT_EQ(hostToNetwork32(0x01020304u), htonl(0x01020304u));
  // The 64-bit pair is checked by a round trip: the second call must undo the first.
  EXPECT_EQ(networkToHost64(hostToNetwork64(0x0102030405060708ull)), 0x0102030405060708ull);
}

}  // namespace
}  // namespace valdrin::engine
