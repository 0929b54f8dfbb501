#pragma once
// Certificates made for tests: any issuer name, subject, serial number. The
// key is made on the spot and dropped; nothing checks the signature.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "platform/values/value.h"

namespace vorne::keychain::testing {

inline vorne::Data makeCertificateDER(const std::string& issuer, const std::string& subject, long serial) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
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

}  // namespace vorne::keychain::testing
