/*
 * Maps a status number to a fixed sentence through one switch, keeping no state, and gives an
 * empty optional for numbers it does not know.
 */
#include "platform/codesign/status.h"

namespace vorne {

// Takes a plain integer, so the compiler cannot warn about a status that has no case: a new
// constant needs its line here, or it falls through to the default. Two constants with the same
// value would not compile. For example, -67062 gives the text for unsigned code, and 12345 gives
// none.
std::optional<std::string> securityErrorMessage(std::int32_t status) {
  switch (status) {
    case kStatusSuccess: return "No error.";
    case kStatusNoSuchPath: return "The file or folder does not exist.";
    case kStatusNotPermitted: return "The operation is not permitted for this caller.";
    case kStatusCodeModified: return "The code or one of its sealed components was changed after signing.";
    case kStatusSignatureInvalid: return "The cryptographic signature of the code directory does not verify.";
    // The limit is written out in the text, so it has to be changed by hand along with
    // kMaxCodeSize.
    case kStatusSignatureMalformed:
      return "The code signature is truncated or malformed, or covers more code than the service checks (1 GiB).";
    case kStatusInternalError: return "The code-signing service failed internally.";
    case kStatusUnsigned: return "The code is not signed at all.";
    case kStatusRevoked: return "The code's signature has been revoked.";
    case kStatusCertificateRevoked: return "A certificate of the signing chain has been revoked.";
    case kStatusUntrustedChain: return "The signing chain does not end in a trusted anchor.";
    case kStatusRequirementUnsatisfied: return "The code does not satisfy the requirement.";
    case kStatusRequirementSyntax: return "The requirement text does not compile.";
    case kStatusInvalidFlags: return "Invalid flags were passed to the code-signing service.";
    case kStatusNoSuchProcess: return "No such process, or it ended while being checked.";
    case kStatusRunningImageChanged: return "The running process does not execute the file that was checked.";
    case kStatusArchitectureMismatch: return "The file holds no code for the requested architecture.";
    case kStatusBadBundle: return "The path is neither a regular file nor a bundle with a main executable.";
    default: return std::nullopt;
  }
}

}  // namespace vorne
