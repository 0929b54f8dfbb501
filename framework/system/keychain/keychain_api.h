#pragma once
// The keychain API over the platform's keychain service.

#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/keychain/keychain_protocols.h"

namespace valdrin {

class ValdrinPluginKeychainAPI : public ValdrinPluginKeychainAPIProtocol {
 public:
  // Also installs the deleter that VDCertificate::deleteFromKeychain() uses.
  ValdrinPluginKeychainAPI();

  Certificates getCertificates() override;
  Certificates getCertificates(const std::string& label) override;
  Certificates getCertificates(const vorne::Data& serialNumber) override;
  void deleteCertificate(const vorne::Data& issuer, const vorne::Data& serialNumber) override;

  // Searches certificates with the base query {class: certificate, return
  // reference: true, match limit: all} and the extra entries, which win over
  // the base's. Throws VDKeychainError.
  static std::vector<std::shared_ptr<VDCertificate>> findCertificates(const vorne::Dictionary& query);

  VDLogger& logger() { return logger_; }

 private:
  VDLogger logger_{"ValdrinPluginKeychainAPI"};
};

}  // namespace valdrin
