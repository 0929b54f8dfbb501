/*
 * Creates the signature object that fits the request: static for a path, dynamic for a process, or
 * a series of opaque ones for a path. For the series, each architecture is tried in the order of
 * allCases(), and construction itself decides whether it is kept.
 */
#include "framework/system/codesign/code_signature_api.h"

#include "framework/system/codesign/architecture.h"
#include "framework/system/codesign/dynamic_code_signature.h"
#include "framework/system/codesign/opaque_code_signature.h"

namespace valdrin {

std::shared_ptr<VDCodeSignatureProtocol> ValdrinPluginCodeSignatureAPI::getSignature(
    const std::shared_ptr<VDPluginPathProtocol>& path) {
  return std::make_shared<VDStaticCodeSignature>(path, "");
}

std::shared_ptr<VDCodeSignatureProtocol> ValdrinPluginCodeSignatureAPI::getSignature(
    const std::shared_ptr<VDProcessProtocol>& process) {
  return std::make_shared<VDDynamicCodeSignature>(process);
}

std::vector<std::shared_ptr<VDCodeSignatureProtocol>> ValdrinPluginCodeSignatureAPI::getOpaqueSignatures(
    const std::shared_ptr<VDPluginPathProtocol>& path) {
  std::vector<std::shared_ptr<VDCodeSignatureProtocol>> signatures;
  auto tryArchitecture = [&](const std::string& architecture) {
    // Each attempt has its own try block, so one failing architecture does not end the series. The
    // object is built before push_back runs, so a failure adds no null entry.
    try {
      signatures.push_back(std::make_shared<VDOpaqueCodeSignature>(path, architecture));
    } catch (const std::exception&) {
      // A file without code for this architecture: nothing to compute.
    }
  };
  for (VDCodeSignatureArchitecture architecture : VDCodeSignatureArchitecture::allCases()) {
    tryArchitecture(architecture.rawValue());
  }
  // This attempt is separate because allCases() has no entry for it; it goes last.
  tryArchitecture("");
  return signatures;
}

}  // namespace valdrin
