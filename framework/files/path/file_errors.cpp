/*
 * Builds the messages of the path API's errors and of failed system calls. Both constructors hand
 * a finished text to the base class, from a fixed table or from errno.
 */
#include "framework/files/path/file_errors.h"

#include <cstring>

namespace valdrin {

VDPathAPIError::VDPathAPIError(Case errorCase) : Error(kDomain, errorCase, describe(errorCase)), case_(errorCase) {}

std::string VDPathAPIError::describe(Case errorCase) {
  switch (errorCase) {
    case NotARegularFile:
      return "object is not a regular file on the file system";
    case NotASymbolicLink:
      return "object is not a symbolic link on the file system";
    case NotADirectory:
      return "object is not a directory on the file system";
    case SymbolicLinkIsCyclic:
      return "object is a cyclic symbolic link";
    case URLResourceValueAcquire:
      return "error encountered in trying to access resource value";
    case NotABundle:
      return "object is not a valid bundle";
  }
  // Reached only by a value outside the enum. With no default label, compilers can warn when a new
  // case lacks its text.
  return "unknown error";
}

VDPlatformFileError::VDPlatformFileError(int errorNumber, const std::string& operation)
    : Error(kDomain, errorNumber,
            operation + " failed: " + std::strerror(errorNumber) + " (errno " + std::to_string(errorNumber) + ")") {}

}  // namespace valdrin
