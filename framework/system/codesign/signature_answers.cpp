/*
 * The null test comes first in each helper, so the call through the pointer is made only on a real
 * object. The ad hoc and cdhash helpers also catch standard exceptions and answer as for an
 * unsigned file.
 */
#include "framework/system/codesign/signature_answers.h"

namespace valdrin {

bool signatureIsSigned(const std::shared_ptr<VDCodeSignatureProtocol>& signature) {
  return signature && signature->isSigned();
}

bool signatureIsValid(const std::shared_ptr<VDCodeSignatureProtocol>& signature) {
  return signature && signature->isValid();
}

bool signatureIsAdHocSigned(const std::shared_ptr<VDCodeSignatureProtocol>& signature) {
  // An implementation written to the older contract may still throw here.
  try {
    return signature && signature->isAdHocSigned();
  } catch (const std::exception&) {
    return false;
  }
}

std::shared_ptr<VDCDHash> signatureCDHash(const std::shared_ptr<VDCodeSignatureProtocol>& signature) {
  if (!signature) return nullptr;
  // VDStaticCodeSignature::getCDHash reports an unsigned file by throwing Unsigned, not by
  // returning null.
  try {
    return signature->getCDHash();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace valdrin
