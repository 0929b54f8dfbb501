/*
 * Hashes a fixed prefix and the plugin's name with SHA-256 and packs the first eight digest bytes
 * into the key, least significant first.
 */
#include "plugins/frame/scrambler/table_key.h"

#include <openssl/sha.h>

#include <array>
#include <string>

namespace valdrin::scrambler {

std::uint64_t tableKey(std::string_view pluginName) {
  const std::string seed = "valdrin scrambled table of " + std::string(pluginName);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  ::SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest.data());
  std::uint64_t key = 0;
  for (int byte = 0; byte < 8; ++byte) {
    // A zero digest byte is replaced by 0xa5, as XOR with zero changes nothing.
    const unsigned char value = digest[static_cast<std::size_t>(byte)] == 0 ? 0xa5 : digest[static_cast<std::size_t>(byte)];
    key |= static_cast<std::uint64_t>(value) << (8 * byte);
  }
  return key;
}

}  // namespace valdrin::scrambler
