#include "framework/runtime/utilities/sha256_stream.h"

#include <new>

#include <openssl/evp.h>

namespace valdrin {

void VDSHA256Stream::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

// As for the one-shot digest, only an allocation failure inside the library
// makes these calls fail.
VDSHA256Stream::VDSHA256Stream() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void VDSHA256Stream::update(const std::uint8_t* bytes, std::size_t length) {
  if (EVP_DigestUpdate(context_.get(), bytes, length) != 1) throw std::bad_alloc();
}

vorne::Data VDSHA256Stream::finish() {
  vorne::Data digest(32);
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &digestLength) != 1 || digestLength != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace valdrin
