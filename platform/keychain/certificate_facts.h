#pragma once
// What the keychain records of a certificate, read from its DER encoding.

#include <optional>
#include <string>

#include "platform/values/value.h"

namespace vorne::keychain {

struct CertificateFacts {
  vorne::Data der;
  // The DER encodings of the issuer and subject names: an issuer and a serial
  // number name one certificate, a serial number alone does not.
  vorne::Data issuer;
  vorne::Data subject;
  // The serial number's content octets as the certificate encodes them.
  vorne::Data serial;
  vorne::Data sha1;
  vorne::Data sha256;
  // For people: the subject in RFC 2253 form and its first common name.
  std::string subjectText;
  std::optional<std::string> commonName;
};

// None when the bytes are not exactly one DER-encoded certificate.
std::optional<CertificateFacts> readCertificateFacts(const vorne::Data& der);
// The DER of the first certificate of a PEM text, or the bytes themselves when
// they are not PEM; none when neither gives a certificate.
std::optional<vorne::Data> certificateDERFromFile(const vorne::Data& bytes);

}  // namespace vorne::keychain
