#pragma once
// The signature of a file on disk, as the code-signing service sees it.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "platform/codesign/codesign.h"

namespace valdrin {

class VDStaticCodeSignature : public VDCodeSignatureProtocol {
 public:
  // The static code of the entry's file for one architecture ("" for any).
  // Throws NoSuchPath when the entry does not exist, and the case of the
  // service's status when it cannot open the file as code.
  VDStaticCodeSignature(std::shared_ptr<VDPluginPathProtocol> path, const std::string& architecture);

  // "VDStaticCodeSignature[<path entry>]".
  std::string description() override;

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  const std::shared_ptr<vorne::StaticCode>& staticCode() const { return staticCode_; }
  void setStaticCode(std::shared_ptr<vorne::StaticCode> code) { staticCode_ = std::move(code); }
  const std::shared_ptr<VDPluginPathProtocol>& path() const { return path_; }

  // The service's signing information (signing plus internal information) as
  // its dictionary.
  vorne::Value getSigningInformation();
  // True only when the service's check under the flags (and the requirement,
  // when given) succeeds.
  virtual bool isValid(std::uint32_t flags, const vorne::Requirement* requirement);

  std::shared_ptr<VDCDHash> getCDHash() override;
  std::map<std::uint32_t, std::shared_ptr<VDCDHash>> getCDHashes() override;
  std::shared_ptr<VDCodeSigningCertificateProtocol> getSigningCertificate() override;
  std::vector<std::shared_ptr<VDCodeSigningCertificateProtocol>> getCertificates() override;
  bool isValid() override;
  std::optional<std::string> getTeamIdentifier() override;
  vorne::Dictionary getEntitlements() override;
  std::optional<std::int64_t> getPlatformIdentifier() override;
  std::shared_ptr<VDPluginFileProtocol> getMainExecutable() override;
  bool isSigned() override;
  std::optional<vorne::Date> getSigningDate() override;
  std::optional<vorne::Date> getSecureSigningDate() override;
  std::optional<std::string> getSigningIdentifier() override;
  bool isNotarized() override;
  bool satisfiesRequirement(const std::string& requirement) override;
  bool isOrvelSigned() override;
  bool isAdHocSigned() override;
  bool isRevoked() override;

 protected:
  // For subclasses that find their static code another way.
  explicit VDStaticCodeSignature(const std::string& category);
  void setPath(std::shared_ptr<VDPluginPathProtocol> path) { path_ = std::move(path); }

 private:
  // One entry of the signing information; null when missing.
  const vorne::Value* entry(const vorne::Value& information, const char* key) const;

  VDLogger logger_;
  std::shared_ptr<VDPluginPathProtocol> path_;
  std::shared_ptr<vorne::StaticCode> staticCode_;
};

}  // namespace valdrin
