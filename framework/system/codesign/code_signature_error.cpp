/*
 * Builds code-signature errors and translates the service's status numbers into their cases.
 * Statuses in the switch return silently; the rest are logged and then become Revoked or
 * GenericFailure. No status is translated to AdHocSigned.
 */
#include "framework/system/codesign/code_signature_error.h"

#include "framework/runtime/logger/logger.h"
#include "platform/codesign/status.h"

namespace valdrin {

std::string VDCodeSignatureError::errorDomain = "com.orvel.ValdrinFramework.PluginAPI.VDCodeSignature";

// The case's position becomes the error code, so inserting a case before others would shift their
// codes. The domain is read at construction.
VDCodeSignatureError::VDCodeSignatureError(Case errorCase)
    : Error(errorDomain, static_cast<std::int64_t>(errorCase), caseName(errorCase)), case_(errorCase) {}

std::string VDCodeSignatureError::caseName(Case errorCase) {
  switch (errorCase) {
    case Success: return "Success";
    case GenericFailure: return "GenericFailure";
    case NoSuchPath: return "NoSuchPath";
    case Unsigned: return "Unsigned";
    case AdHocSigned: return "AdHocSigned";
    case BadSignature: return "BadSignature";
    case NotPermitted: return "NotPermitted";
    case Revoked: return "Revoked";
    case InternalError: return "InternalError";
  }
  // Only a value that is no enumerator gets this far.
  return "Unknown";
}

VDCodeSignatureError::Case codeSignatureErrorFromStatus(std::int32_t status) {
  switch (status) {
    case vorne::kStatusSuccess: return VDCodeSignatureError::Success;
    case vorne::kStatusNotPermitted: return VDCodeSignatureError::NotPermitted;
    // Three different statuses share one case, so the caller cannot tell from the error which of
    // them occurred.
    case vorne::kStatusCodeModified:
    case vorne::kStatusSignatureInvalid:
    case vorne::kStatusSignatureMalformed: return VDCodeSignatureError::BadSignature;
    case vorne::kStatusInternalError: return VDCodeSignatureError::InternalError;
    case vorne::kStatusUnsigned: return VDCodeSignatureError::Unsigned;
    case vorne::kStatusRevoked: return VDCodeSignatureError::Revoked;
    case vorne::kStatusNoSuchPath: return VDCodeSignatureError::NoSuchPath;
    default: break;
  }
  // The revoked-certificate status, too, is logged as unknown before it is
  // given its case: the line is how such statuses are noticed at all.
  std::string line = "Unknown code signing status code: " + std::to_string(status);
  // The service's text is optional; without it the line ends after the number, as for 12345.
  if (auto message = vorne::securityErrorMessage(status)) line += " - " + *message;
  VDLogger("VDCodeSignatureError").debug(line, false);
  // A revoked certificate gives the same case as a revoked status from the switch, but only this
  // path leaves a log line.
  return status == vorne::kStatusCertificateRevoked ? VDCodeSignatureError::Revoked
                                                    : VDCodeSignatureError::GenericFailure;
}

}  // namespace valdrin
