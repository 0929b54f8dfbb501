#pragma once
// The code-signature API the hub hands out as its `codeSignature` member.

#include "framework/system/codesign/code_signature_protocol.h"

namespace valdrin {

class ValdrinPluginCodeSignatureAPI : public ValdrinPluginCodeSignatureAPIProtocol {
 public:
  // A VDStaticCodeSignature for any architecture.
  std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDPluginPathProtocol>& path) override;
  // A VDDynamicCodeSignature.
  std::shared_ptr<VDCodeSignatureProtocol> getSignature(const std::shared_ptr<VDProcessProtocol>& process) override;
  // One VDOpaqueCodeSignature per architecture that can be computed, in the
  // architectures' order, then one for no architecture; at most six.
  std::vector<std::shared_ptr<VDCodeSignatureProtocol>> getOpaqueSignatures(
      const std::shared_ptr<VDPluginPathProtocol>& path) override;
};

}  // namespace valdrin
