/*
 * Gives each error case the domain, number and text that the Error base is built from, and maps
 * errno values to cases.
 */
#include "framework/system/process/process_error.h"

#include <cerrno>

namespace valdrin {

// The code is the enumerator's position: InternalError is 0, NoSuchProcess 3. A case inserted in
// the middle would shift the codes after it.
VDProcessError::VDProcessError(Case errorCase)
    : Error(kDomain, static_cast<std::int64_t>(errorCase), caseName(errorCase)), case_(errorCase) {}

VDProcessError::Case VDProcessError::caseForErrno(int errorNumber) {
  switch (errorNumber) {
    case ESRCH: return NoSuchProcess;
    case EPERM: return NotPermitted;
    default: return APIError;
  }
}

std::string VDProcessError::caseName(Case errorCase) {
  switch (errorCase) {
    case InternalError: return "InternalError";
    case APIError: return "APIError";
    case NoName: return "NoName";
    case NoSuchProcess: return "NoSuchProcess";
    case PidCycled: return "PidCycled";
    case NoPath: return "NoPath";
    case NotPermitted: return "NotPermitted";
  }
  return "Unknown";
}

}  // namespace valdrin
