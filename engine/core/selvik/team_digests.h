#pragma once
// The developer teams the heuristics look for, known only by the SHA-256 of
// their team identifiers, so the identifiers never appear in clear.

#include <string>
#include <string_view>
#include <vector>

namespace valdrin::engine {

// The 36 digests as 64 lowercase hex digits (the form sha256Hex gives), in
// the order heuristic A reports them. Made once, never changed.
const std::vector<std::string>& selvikTeamIdentifierHashes();

// Whether the digest is one of them.
bool isListedTeamDigest(std::string_view digest);

}  // namespace valdrin::engine
