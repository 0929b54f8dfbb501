/*
 * Deletes one certificate by its serial number and leaves a single record of the outcome. The
 * constructor sets the flag that makes the engine call remediate(), which asks for the deletion,
 * records the result under recordLabel() and clears the flag.
 */
#include "engine/core/repairs/certificate_remediation.h"

#include "engine/core/remediation/action_texts.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "framework/runtime/utilities/hex.h"

namespace valdrin::engine {

CertificateRemediation::CertificateRemediation(vorne::Data targetSerialNumber, std::string family)
    : Remediation(std::move(family)), targetSerialNumber_(std::move(targetSerialNumber)) {
  setNeedsRemediation(true);
}

std::string CertificateRemediation::recordLabel() const {
  // A leading zero byte is part of the label: 00 EB 08 begins "00eb08".
  return "Certificate serial number " + toHexString(targetSerialNumber_, false);
}

void CertificateRemediation::remediate() {
  const bool deleted = KeychainUtilities::deleteCertificate(targetSerialNumber_);
  recordAction(recordLabel(), deleted ? actionDeleteText : actionDeleteFailedText);
  // Cleared after a failure too, so a second mention in the same run does nothing.
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
