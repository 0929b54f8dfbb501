#pragma once
// The keychain API's protocol: certificates searched by label or serial
// number, and deleted by issuer and serial number.

#include <memory>
#include <string>
#include <vector>

#include "framework/system/certificates/certificate.h"
#include "platform/values/value.h"

namespace valdrin {

class ValdrinPluginKeychainAPIProtocol {
 public:
  virtual ~ValdrinPluginKeychainAPIProtocol() = default;

  using Certificates = std::vector<std::shared_ptr<VDCertificateProtocol>>;
  // All throw VDKeychainError; a search that finds nothing throws NotFound.
  // Every certificate in the keychains searched by default.
  virtual Certificates getCertificates() = 0;
  // The certificates whose label equals the text (no pattern matching).
  virtual Certificates getCertificates(const std::string& label) = 0;
  // The certificates with that serial number, whoever issued them.
  virtual Certificates getCertificates(const vorne::Data& serialNumber) = 0;
  // Deletes the certificates with that issuer (its name's DER) and serial
  // number. A serial number alone would also name other issuers' certificates.
  virtual void deleteCertificate(const vorne::Data& issuer, const vorne::Data& serialNumber) = 0;
};

}  // namespace valdrin
