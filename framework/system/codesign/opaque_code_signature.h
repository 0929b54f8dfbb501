#pragma once
// An ad hoc signature that the framework computes for a file and one
// architecture, used in place of whatever the file carries. Its hashes are
// the ones ticket lookups know for code that was never signed.

#include "framework/system/codesign/static_code_signature.h"

namespace valdrin {

class VDOpaqueCodeSignature : public VDStaticCodeSignature {
 public:
  // Throws what the static signature throws, and InternalError when the
  // signature cannot be computed.
  VDOpaqueCodeSignature(std::shared_ptr<VDPluginPathProtocol> path, const std::string& architecture);

  // "VDOpaqueCodeSignature[<path entry>]".
  std::string description() override;
  // Computed signatures have no dates, are not the file's signature, and are
  // not an ad hoc signature the file carries.
  std::optional<vorne::Date> getSigningDate() override { return std::nullopt; }
  std::optional<vorne::Date> getSecureSigningDate() override { return std::nullopt; }
  bool isAdHocSigned() override { return false; }
  bool isSigned() override { return false; }
};

}  // namespace valdrin
