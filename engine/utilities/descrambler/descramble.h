#pragma once
// The families keep the byte strings that identify their malware scrambled,
// so that the plain markers never stand in the engine's file (its own scans
// would otherwise find them there). Just before use a family turns a
// scrambled list back into its plain bytes.

#include <cstdint>
#include <span>

#include "platform/values/value.h"

namespace valdrin::engine {

// The plain bytes of a scrambled list, as many as it holds. The first byte is
// keyed by the length modulo kScrambleModulus, every later one by the plain
// byte before it. Keeps no state and leaves its input unchanged.
vorne::Data descrambleBytes(std::span<const std::uint8_t> scrambled);

}  // namespace valdrin::engine
