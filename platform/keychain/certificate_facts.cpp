/*
 * Parses certificates with OpenSSL and copies what is needed into plain byte vectors and strings,
 * so no OpenSSL object outlives a call. Input that may be PEM goes through
 * certificateDERFromFile() first, and its result can then be given to readCertificateFacts().
 * Failures surface as an empty optional, except that a subject that cannot be printed gives an
 * empty string.
 */
#include "platform/keychain/certificate_facts.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vorne::keychain {
namespace {

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

// d2i_X509 moves the cursor past what it consumed. A cursor short of the end means trailing bytes,
// and the certificate is then dropped, so the input is exactly one certificate.
X509Pointer parse(const vorne::Data& der) {
  const unsigned char* cursor = der.data();
  X509Pointer cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
  if (cert && cursor != der.data() + der.size()) cert.reset();
  return cert;
}

template <typename Encode, typename Object>
std::optional<vorne::Data> encoded(Encode encode, Object object) {
  unsigned char* bytes = nullptr;
  // Given a null pointer, the i2d functions allocate the buffer themselves, so it has to be copied
  // and then released with OPENSSL_free.
  const int length = encode(object, &bytes);
  if (length <= 0) return std::nullopt;
  vorne::Data data(bytes, bytes + length);
  OPENSSL_free(bytes);
  return data;
}

// Encodes the integer again and steps over its tag and length. A serial encoded as 02 02 00 80
// gives 00 80: the leading zero that keeps the number positive stays, so stored serials compare
// byte for byte.
std::optional<vorne::Data> contentOctets(const ASN1_INTEGER* integer) {
  auto der = encoded(i2d_ASN1_INTEGER, integer);
  if (!der) return std::nullopt;
  const unsigned char* cursor = der->data();
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  // ASN1_get_object reports a malformed header by setting bit 0x80 in its result.
  if (ASN1_get_object(&cursor, &length, &tag, &objectClass, static_cast<long>(der->size())) & 0x80) return std::nullopt;
  if (length <= 0) return std::nullopt;
  return vorne::Data(cursor, cursor + length);
}

vorne::Data digest(const EVP_MD* type, const vorne::Data& bytes) {
  vorne::Data out(static_cast<std::size_t>(EVP_MD_get_size(type)));
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, type, nullptr);
  out.resize(length);
  return out;
}

std::string nameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::string> commonNameOf(const X509_NAME* name) {
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // The returned length is used instead of searching for a NUL, so a name with an embedded NUL is
  // kept whole.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

std::optional<CertificateFacts> readCertificateFacts(const vorne::Data& der) {
  X509Pointer cert = parse(der);
  if (!cert) return std::nullopt;
  CertificateFacts facts;
  facts.der = der;
  auto issuer = encoded(i2d_X509_NAME, X509_get_issuer_name(cert.get()));
  auto subject = encoded(i2d_X509_NAME, X509_get_subject_name(cert.get()));
  auto serial = contentOctets(X509_get0_serialNumber(cert.get()));
  if (!issuer || !subject || !serial) return std::nullopt;
  facts.issuer = std::move(*issuer);
  facts.subject = std::move(*subject);
  facts.serial = std::move(*serial);
  // Both digests cover the input bytes as given, not a new encoding of the parsed certificate.
  facts.sha1 = digest(EVP_sha1(), der);
  facts.sha256 = digest(EVP_sha256(), der);
  facts.subjectText = nameText(X509_get_subject_name(cert.get()));
  facts.commonName = commonNameOf(X509_get_subject_name(cert.get()));
  return facts;
}

// PEM is tried first, and its certificate is encoded to DER. Otherwise the bytes must pass the
// strict parse() above, and are then returned unchanged.
std::optional<vorne::Data> certificateDERFromFile(const vorne::Data& bytes) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                BIO_free);
  if (bio) {
    X509Pointer cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (cert) return encoded(i2d_X509, cert.get());
  }
  if (parse(bytes)) return bytes;
  return std::nullopt;
}

}  // namespace vorne::keychain
