/*
 * Gives each network-preferences error its numeric code and its text, so GenericFailure with the
 * reason "busy" carries code 3 and reads "GenericFailure: busy", while an empty reason leaves the
 * bare name.
 */
#include "framework/system/network/system_preferences_error.h"

namespace valdrin {

VDSystemPreferencesError::VDSystemPreferencesError(Case errorCase, const std::string& reason)
    : Error(kDomain, static_cast<std::int64_t>(errorCase),
            reason.empty() ? caseName(errorCase) : caseName(errorCase) + ": " + reason),
      case_(errorCase) {}

std::string VDSystemPreferencesError::caseName(Case errorCase) {
  switch (errorCase) {
    case CouldNotLock: return "CouldNotLock";
    case NoPermission: return "NoPermission";
    case APIError: return "APIError";
    case GenericFailure: return "GenericFailure";
  }
  return "Unknown";
}

}  // namespace valdrin
