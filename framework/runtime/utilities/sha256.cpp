#include "framework/runtime/utilities/sha256.h"

#include <new>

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

void VDSHA256::Stream::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

VDSHA256::Stream::Stream() : context_(EVP_MD_CTX_new()) {
  // As for the one-shot digest, only an allocation failure makes these fail.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void VDSHA256::Stream::update(const std::uint8_t* bytes, std::size_t length) {
  if (EVP_DigestUpdate(context_.get(), bytes, length) != 1) throw std::bad_alloc();
}

vorne::Data VDSHA256::Stream::finish() {
  vorne::Data digest(32);
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &digestLength) != 1 || digestLength != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace valdrin
