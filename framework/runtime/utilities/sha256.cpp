#include "framework/runtime/utilities/sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace valdrin {

vorne::Data VDSHA256::hash(const vorne::Data& data) { return hash(data.data(), data.size()); }

vorne::Data VDSHA256::hash(const std::uint8_t* bytes, std::size_t length) {
  vorne::Data digest(32);
  unsigned int digestLength = 0;
  // EVP_Digest picks the fastest implementation the processor supports (SHA
  // extensions, AVX2), which a hand-written loop would not.
  if (EVP_Digest(bytes, length, digest.data(), &digestLength, EVP_sha256(), nullptr) != 1 ||
      digestLength != digest.size()) {
    // Only an allocation failure inside the library gets here.
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace valdrin
