// The digest table: its shape, the entries fixed by the product, and our own
// test teams' digests in place.

#include "engine/core/selvik/team_digests.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "engine/utilities/hashes/hashes.h"

namespace valdrin::engine {
namespace {

const std::vector<std::string> kTeamsOfTheTable = {
#include "engine/core/selvik/selvik_test_teams.inc"
};

TEST(SelvikTeamDigestsTest, HoldsThirtySixDistinctLowercaseDigestsInTheirFixedOrder) {
  const auto& digests = selvikTeamIdentifierHashes();
  ASSERT_EQ(digests.size(), 36u);
  EXPECT_EQ(std::set<std::string>(digests.begin(), digests.end()).size(), digests.size());
  const std::regex form("[0-9a-f]{64}");
  for (const auto& digest : digests) EXPECT_TRUE(std::regex_match(digest, form)) << digest;

  EXPECT_EQ(digests[0], "7640d45d551c4590c577239df42f3ad9c3813cf18512ce8849cf9870c7df75e9");
  EXPECT_EQ(digests[1], "bd3d984050b56e1d6aef90c274165b18cdba0a22af72ca89a4581065af63bbac");
  EXPECT_EQ(digests[2], "561931fcd720b106739f7c8af1e6cc257a2b67fbac4b1b3547ea8d6bada457f1");
  EXPECT_EQ(digests[35], "05cbd36a809a8d22487d3e398e76e95eb26dbde3df807633135b0d0b6bc44009");

  // Between them, the test PKI's teams, in the order they are listed.
  ASSERT_EQ(kTeamsOfTheTable.size(), 32u);
  for (std::size_t i = 0; i < kTeamsOfTheTable.size(); ++i) EXPECT_EQ(digests[3 + i], sha256Hex(kTeamsOfTheTable[i])) << i;
}

TEST(SelvikTeamDigestsTest, MatchesWholeDigestsOnly) {
  const auto& digests = selvikTeamIdentifierHashes();
  EXPECT_TRUE(isListedTeamDigest(digests.front()));
  EXPECT_TRUE(isListedTeamDigest(sha256Hex(kTeamsOfTheTable.back())));
  EXPECT_FALSE(isListedTeamDigest(sha256Hex("ORVELTEAM1")));
  EXPECT_FALSE(isListedTeamDigest(digests.front().substr(0, 63)));
  EXPECT_FALSE(isListedTeamDigest(""));
  // The digest of the identifier, not the identifier itself.
  EXPECT_FALSE(isListedTeamDigest(kTeamsOfTheTable.front()));
}

}  // namespace
}  // namespace valdrin::engine
