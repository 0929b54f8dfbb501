/*
 * Undoes a chained XOR in one pass, carrying each recovered byte forward as the key of the next.
 */
#include "engine/utilities/descrambler/descramble.h"

#include "engine/utilities/descrambler/scramble_modulus.h"

namespace valdrin::engine {

vorne::Data descrambleBytes(std::span<const std::uint8_t> scrambled) {
  vorne::Data plain;
  plain.reserve(scrambled.size());
  auto key = static_cast<std::uint8_t>(scrambled.size() % kScrambleModulus);
  for (const std::uint8_t byte : scrambled) {
    // The bytes 0x43 0x03 start with key 2: 0x43 ^ 2 gives 0x41, then 0x03 ^ 0x41 gives 0x42.
    key = static_cast<std::uint8_t>(byte ^ key);
    plain.push_back(key);
  }
  return plain;
}

}  // namespace valdrin::engine
