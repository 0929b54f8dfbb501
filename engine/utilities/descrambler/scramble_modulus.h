#pragma once
// The one constant the families' scrambled byte tables share with the routine
// that turns them back into plain bytes: the build's generator scrambles with
// it and descrambleBytes undoes it, so both read it from here.

#include <cstdint>

namespace valdrin::engine {

// The first byte of a list is keyed by the list's length modulo this value.
inline constexpr std::uint8_t kScrambleModulus = 0xA7;

}  // namespace valdrin::engine
