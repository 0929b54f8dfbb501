#pragma once
// Answers for callers that hold a signature which may be absent.
//
// The API gives unsigned files a signature that answers isSigned() false, but
// older callers were written for an API that gave no signature at all for
// them. Both must mean the same: these helpers treat an absent signature as
// an unsigned one and, like the truth-value tests, never throw.

#include <memory>

#include "framework/system/codesign/code_signature_protocol.h"

namespace valdrin {

bool signatureIsSigned(const std::shared_ptr<VDCodeSignatureProtocol>& signature);
bool signatureIsValid(const std::shared_ptr<VDCodeSignatureProtocol>& signature);
bool signatureIsAdHocSigned(const std::shared_ptr<VDCodeSignatureProtocol>& signature);
// The unique hash, or null for an absent or unsigned signature (or on error).
std::shared_ptr<VDCDHash> signatureCDHash(const std::shared_ptr<VDCodeSignatureProtocol>& signature);

}  // namespace valdrin
