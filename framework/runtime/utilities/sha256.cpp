#include "framework/runtime/utilities/sha256.h"

#include <new>

#include <openssl/evp.h>

namespace valdrin {
namespace {

// Fetched once: each implicit lookup by name costs more than hashing a small
// file. EVP picks the fastest implementation the processor supports (SHA
// extensions, AVX2), which a hand-written loop would not.
const EVP_MD* sha256Implementation() {
  static const EVP_MD* const digest = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return digest;
}

}  // namespace

vorne::Data VDSHA256::hash(const vorne::Data& data) { return hash(data.data(), data.size()); }

vorne::Data VDSHA256::hash(const std::uint8_t* bytes, std::size_t length) {
  vorne::Data digest(32);
  unsigned int digestLength = 0;
  if (EVP_Digest(bytes, length, digest.data(), &digestLength, sha256Implementation(), nullptr) != 1 ||
      digestLength != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

void VDSHA256Stream::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

VDSHA256Stream::VDSHA256Stream() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), sha256Implementation(), nullptr) != 1) throw std::bad_alloc();
}

VDSHA256Stream::~VDSHA256Stream() = default;

void VDSHA256Stream::update(const std::uint8_t* bytes, std::size_t length) {
  if (EVP_DigestUpdate(context_.get(), bytes, length) != 1) throw std::bad_alloc();
}

vorne::Data VDSHA256Stream::finish() {
  vorne::Data digest(32);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace valdrin
