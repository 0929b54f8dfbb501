/*
 * Builds the error from one enum value, which serves as its code and, through caseName, as its
 * text.
 */
#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine {

FSUtils::FSUtils(Case errorCase) : Error(kDomain, errorCase, caseName(errorCase)), case_(errorCase) {}

const char* FSUtils::caseName(Case errorCase) {
  // Without a default label compilers can warn when a new case has no name; the return below
  // serves values outside the enum.
  switch (errorCase) {
    case pathDoesNotExist:
      return "pathDoesNotExist";
    case badPlistFormat:
      return "badPlistFormat";
    case noPlistProgramArgs:
      return "noPlistProgramArgs";
    case noPlistArg:
      return "noPlistArg";
    case plistSizeExceeded:
      return "plistSizeExceeded";
    case failedToReadAttribute:
      return "failedToReadAttribute";
    case keyTypeMismatch:
      return "keyTypeMismatch";
  }
  return "unknown";
}

}  // namespace valdrin::engine
