#pragma once
// Deletes one rogue certificate, named by its serial number, from the
// keychains. Families make it once they have found that certificate
// installed; there is no family-only constructor, since the serial is the
// whole point.

#include <string>

#include "engine/core/remediation/remediation.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class CertificateRemediation : public Remediation {
 public:
  // `targetSerialNumber`: the content bytes of the certificate's serial-number
  // field. needsRemediation is set.
  CertificateRemediation(vorne::Data targetSerialNumber, std::string family);

  const vorne::Data& targetSerialNumber() const { return targetSerialNumber_; }
  void setTargetSerialNumber(vorne::Data serial) { targetSerialNumber_ = std::move(serial); }

  // "Certificate serial number " + the serial in lowercase hexadecimal, two
  // digits per byte: the label of the record (it holds no "/", so the
  // file-action record keeps it whole).
  std::string recordLabel() const;

  // One deletion (KeychainUtilities::deleteCertificate: when several
  // certificates carry the serial, none goes), recorded "Delete" or "Delete
  // failed"; never retried, and needsRemediation is cleared either way.
  void remediate() override;

 private:
  vorne::Data targetSerialNumber_;
};

}  // namespace valdrin::engine
