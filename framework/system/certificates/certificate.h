#pragma once
// X.509 certificates: those a search of the keychain finds and those of a
// code signature.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/certificates/x509_service.h"
#include "platform/values/value.h"

namespace valdrin {

class VDCertificateProtocol {
 public:
  virtual ~VDCertificateProtocol() = default;
  virtual std::string description() = 0;
  // All throw VDKeychainError, but getDERData(), which throws
  // VDCodeSignatureError GenericFailure.
  virtual bool isSelfSigned() = 0;
  virtual std::string getCommonName() = 0;
  virtual std::string getSubjectSummary() = 0;
  virtual vorne::Data getSerialNumber() = 0;
  virtual vorne::Data getDERData() = 0;
  virtual std::string getLongDescription() = 0;
  // Deletes this certificate from the keychain: the one with its issuer and
  // serial number (a serial number is unique only per issuer).
  virtual void deleteFromKeychain() = 0;
};

// Marks the certificates that come from a code signature.
class VDCodeSigningCertificateProtocol : public virtual VDCertificateProtocol {};

class VDCertificate : public virtual VDCertificateProtocol {
 public:
  explicit VDCertificate(X509Certificate cert);

  // "VDCertificate[<common name>]"; without a readable common name the serial
  // number in hex; without that either "VDCertificate[]".
  std::string description() override;

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  const X509Certificate& cert() const { return cert_; }
  void setCert(X509Certificate cert) { cert_ = std::move(cert); }

  // Field identifier (x509_service.h) -> property dictionary; throws
  // InternalError.
  vorne::Value getValues(const std::vector<std::string>& keys);
  std::string getCommonName() override;
  std::string getSubjectSummary() override;
  // The serial number's bytes. Nothing is written anywhere: a plugin's
  // standard output is the service's log channel.
  vorne::Data getSerialNumber() override;
  // The DER encoding of the issuer's name; throws MissingAttribute.
  vorne::Data getIssuerName();
  std::string getLongDescription() override;
  bool isSelfSigned() override;
  vorne::Data getDERData() override;
  void deleteFromKeychain() override;

 protected:
  VDCertificate(X509Certificate cert, const std::string& category);

 private:
  VDLogger logger_;
  X509Certificate cert_;
};

class VDCodeSigningCertificate : public VDCertificate, public VDCodeSigningCertificateProtocol {
 public:
  explicit VDCodeSigningCertificate(X509Certificate cert);
  // "VDCodeSigningCertificate[<common name, or nothing>]".
  std::string description() override;
};

// Deletes the keychain certificates with an issuer (its name's DER) and a
// serial number; the keychain API installs it when it is made. Without one
// deleteFromKeychain() throws VDKeychainError InternalError.
using VDKeychainCertificateDeleter =
    std::function<void(const vorne::Data& issuer, const vorne::Data& serialNumber)>;
void installKeychainCertificateDeleter(VDKeychainCertificateDeleter deleter);

}  // namespace valdrin
