/*
 * Wraps OpenSSL objects in unique_ptr types that call the matching free function, and converts
 * between byte ranges and BIO, CMS and certificate objects. A handle releases one reference when
 * it goes, so an object borrowed from another owner needs its count raised first.
 */
#pragma once
// Owning handles for the OpenSSL objects the service uses.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <vector>

#include "platform/codesign/byte_io.h"

namespace vorne::codesign_detail {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;

// Drops one reference on each certificate as well as freeing the stack.
inline void freeCertificateStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertificateStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeCertificateStack>>;

// The BIO does not copy: the bytes must outlive it.
inline BioPtr memoryBio(std::span<const std::uint8_t> bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

inline Bytes derOf(X509* certificate) {
  unsigned char* out = nullptr;
  const int length = i2d_X509(certificate, &out);
  if (length <= 0) return {};
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

// Parses DER that must be consumed whole.
inline CmsPtr parseCms(std::span<const std::uint8_t> der) {
  // The limit is 16 MiB, 16777216 bytes, and a buffer of exactly that size still passes.
  if (der.empty() || der.size() > (1u << 24)) return nullptr;
  const unsigned char* p = der.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  // The decoder moves `p` past what it parsed, so trailing bytes leave it short of the end.
  if (cms && p != der.data() + der.size()) return nullptr;
  return cms;
}

}  // namespace vorne::codesign_detail
