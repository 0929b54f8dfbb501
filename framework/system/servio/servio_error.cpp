#include "framework/system/servio/servio_error.h"

namespace valdrin {

VDServioError::VDServioError(Case errorCase, const std::string& message)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), message), case_(errorCase) {}

VDServioError::VDServioError(Case errorCase) : VDServioError(errorCase, caseName(errorCase)) {}

std::string VDServioError::caseName(Case errorCase) {
  switch (errorCase) {
    case InvalidPlist: return "InvalidPlist";
    case Internal: return "Internal";
    case JobNotLoaded: return "JobNotLoaded";
  }
  return "Unknown";
}

}  // namespace valdrin
