/*
 * Holds the team digests in one table, built thread-safely on first use, and answers lookups by
 * comparing whole strings entry by entry.
 */
#include "engine/core/selvik/team_digests.h"

#include <algorithm>

namespace valdrin::engine {

const std::vector<std::string>& selvikTeamIdentifierHashes() {
  static const std::vector<std::string> digests = {
#include "engine/core/selvik/selvik_team_digests.inc"
  };
  return digests;
}

bool isListedTeamDigest(std::string_view digest) {
  const auto& digests = selvikTeamIdentifierHashes();
  return std::find(digests.begin(), digests.end(), digest) != digests.end();
}

}  // namespace valdrin::engine
