#include "framework/system/codesign/opaque_code_signature.h"

#include "framework/runtime/utilities/error_text.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/links.h"

namespace valdrin {

// The identifier of every signature the framework computes.
static constexpr const char* kOpaqueSignerIdentifier = "ADHOC";

VDOpaqueCodeSignature::VDOpaqueCodeSignature(std::shared_ptr<VDPluginPathProtocol> path,
                                             const std::string& architecture)
    : VDStaticCodeSignature(std::move(path), architecture) {
  // The service signs ad hoc (no identity, SHA-256) in memory and attaches the
  // result to the static code as its detached signature in one step: it has
  // no separate signer object (so no signer flags to pass, and no signer
  // options to show), and one failure line covers creating, adding and
  // attaching alike.
  const std::int32_t status = staticCode()->attachOpaqueSignature(kOpaqueSignerIdentifier);
  if (status != vorne::kStatusSuccess) {
    logger().error("Failed to add signature: " + SecurityFrameworkErrorToString(status), false);
    throw VDCodeSignatureError(VDCodeSignatureError::InternalError);
  }
}

std::string VDOpaqueCodeSignature::description() {
  return "VDOpaqueCodeSignature[" + (path() ? codeSignatureLinks()->describe(*path()) : std::string()) + "]";
}

}  // namespace valdrin
