#pragma once
// Certificates made for tests: any issuer name, subject, serial number. The
// key is made on the spot and dropped; nothing checks the signature.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "platform/values/value.h"

namespace vorne::keychain::testing {

// The certificate, its serial number's field filled by `setSerial`.
template <typename SetSerial>
vorne::Data makeCertificateDERWith(const std::string& issuer, const std::string& subject, SetSerial setSerial) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  setSerial(X509_get_serialNumber(cert));
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  auto addName = [](X509_NAME* name, const std::string& commonName) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
  };
  addName(X509_get_subject_name(cert), subject);
  X509_NAME* issuerName = X509_NAME_new();
  addName(issuerName, issuer);
  X509_set_issuer_name(cert, issuerName);
  X509_NAME_free(issuerName);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  vorne::Data bytes(der, der + length);
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

inline vorne::Data makeCertificateDER(const std::string& issuer, const std::string& subject, long serial) {
  return makeCertificateDERWith(issuer, subject, [serial](ASN1_INTEGER* field) { ASN1_INTEGER_set(field, serial); });
}

// `serialBytes`: the serial number as a big-endian unsigned number, for
// serials too long for a long; it is encoded as DER does (a leading zero
// byte when the first bit is set).
inline vorne::Data makeCertificateDER(const std::string& issuer, const std::string& subject,
                                      const vorne::Data& serialBytes) {
  return makeCertificateDERWith(issuer, subject, [&serialBytes](ASN1_INTEGER* field) {
    BIGNUM* number = BN_bin2bn(serialBytes.data(), static_cast<int>(serialBytes.size()), nullptr);
    BN_to_ASN1_INTEGER(number, field);
    BN_free(number);
  });
}

}  // namespace vorne::keychain::testing
