#pragma once
// One view of a code signature (of a file, of a running process, or computed
// ad hoc for a file) and the API that hands them out.
//
// Truth-value tests never throw and answer false on any failure; getters
// throw VDCodeSignatureError (an error reading the signing information passes
// through unchanged).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/system/certificates/certificate.h"
#include "framework/system/codesign/cdhash.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginFileProtocol;
class VDProcessProtocol;

class VDCodeSignatureProtocol {
 public:
  virtual ~VDCodeSignatureProtocol() = default;
  virtual std::string description() = 0;

  // The unique code-directory hash; Unsigned when there is none.
  virtual std::shared_ptr<VDCDHash> getCDHash() = 0;
  // Digest type -> hash; GenericFailure when the service's lists disagree.
  virtual std::map<std::uint32_t, std::shared_ptr<VDCDHash>> getCDHashes() = 0;
  // The leaf; AdHocSigned when the chain is empty.
  virtual std::shared_ptr<VDCodeSigningCertificateProtocol> getSigningCertificate() = 0;
  // The chain, leaf first; Unsigned when not signed.
  virtual std::vector<std::shared_ptr<VDCodeSigningCertificateProtocol>> getCertificates() = 0;
  virtual bool isValid() = 0;
  virtual std::optional<std::string> getTeamIdentifier() = 0;
  // Empty when absent or not a dictionary.
  virtual vorne::Dictionary getEntitlements() = 0;
  virtual std::optional<std::int64_t> getPlatformIdentifier() = 0;
  virtual std::shared_ptr<VDPluginFileProtocol> getMainExecutable() = 0;
  virtual bool isSigned() = 0;
  virtual std::optional<vorne::Date> getSigningDate() = 0;
  virtual std::optional<vorne::Date> getSecureSigningDate() = 0;
  virtual std::optional<std::string> getSigningIdentifier() = 0;
  // InternalError when the "notarized" requirement does not compile.
  virtual bool isNotarized() = 0;
  virtual bool satisfiesRequirement(const std::string& requirement) = 0;
  virtual bool isOrvelSigned() = 0;
  virtual bool isAdHocSigned() = 0;
  // The ticket lookup by the unique hash: true only for a revoked ticket.
  virtual bool isRevoked() = 0;
};

class ValdrinPluginCodeSignatureAPIProtocol {
 public:
  virtual ~ValdrinPluginCodeSignatureAPIProtocol() = default;
  // The static signature of the entry's file; unsigned files give a signature
  // too (one that answers isSigned() false). Callers must still accept a null
  // result the same way as an unsigned signature: see signature_answers.h.
  virtual std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDPluginPathProtocol>& path) = 0;
  // The signature of the code the process runs.
  virtual std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDProcessProtocol>& process) = 0;
  // Ad hoc signatures computed for the file, one per architecture that can
  // be computed and one for no architecture; never throws.
  virtual std::vector<std::shared_ptr<VDCodeSignatureProtocol>> getOpaqueSignatures(
      const std::shared_ptr<VDPluginPathProtocol>& path) = 0;
};

}  // namespace valdrin
