#include "framework/system/servio/servio_error.h"

namespace valdrin {
namespace {

std::string textFor(VDServioError::Case errorCase, const std::string& message) {
  // The message is the error's text; the case without one shows its name.
  if (errorCase == VDServioError::JobNotLoaded) return VDServioError::caseName(errorCase);
  return message;
}

}  // namespace

VDServioError::VDServioError(Case errorCase, std::string message)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), textFor(errorCase, message)),
      case_(errorCase),
      message_(errorCase == JobNotLoaded ? std::string() : std::move(message)) {}

std::string VDServioError::caseName(Case errorCase) {
  switch (errorCase) {
    case InvalidPlist: return "InvalidPlist";
    case Internal: return "Internal";
    case JobNotLoaded: return "JobNotLoaded";
  }
  return "Unknown";
}

}  // namespace valdrin
