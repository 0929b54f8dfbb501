/*
 * Builds keychain errors from a case and translates service status numbers into cases. The base
 * Error receives the case's position as its code, so MissingAttribute carries 3.
 */
#include "framework/system/certificates/keychain_error.h"

#include "framework/runtime/logger/logger.h"
#include "framework/runtime/utilities/error_text.h"
#include "platform/keychain/keychain_status.h"

namespace valdrin {

VDKeychainError::VDKeychainError(Case errorCase)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), caseName(errorCase)), case_(errorCase) {}

std::string VDKeychainError::caseName(Case errorCase) {
  switch (errorCase) {
    case Success: return "Success";
    case NotFound: return "NotFound";
    case Unknown: return "Unknown";
    case MissingAttribute: return "MissingAttribute";
    case InternalError: return "InternalError";
    case InvalidCertData: return "InvalidCertData";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Unknown";
}

VDKeychainError::Case keychainErrorFromStatus(std::int32_t status) {
  // Success is a result like the others, so callers must compare with it before treating the
  // answer as a failure.
  if (status == 0) return VDKeychainError::Success;
  if (status == VDKeychainError::kStatusItemNotFound) return VDKeychainError::NotFound;
  VDLogger("VDKeychainError")
      .critical("Unhandled keychain status code: " + std::to_string(status) + " - " +
                    vorne::keychain::keychainStatusMessage(status).value_or(SecurityFrameworkErrorToString(status)),
                false);
  return VDKeychainError::Unknown;
}

}  // namespace valdrin
