/*
 * Builds the error from one enum value: the base gets the shared domain, the value as code and the
 * case's name as text, while case_ keeps the value for comparing and hashing.
 */
#include "engine/utilities/runners/cp_error_code.h"

namespace valdrin::engine {

CPErrorCode::CPErrorCode(Case errorCase) : Error(kDomain, errorCase, caseName(errorCase)), case_(errorCase) {}

const char* CPErrorCode::caseName(Case errorCase) {
  // Without a default label, compilers can warn when a new case has no name here. The return after
  // the switch covers a value cast from outside the enum.
  switch (errorCase) {
    case badPlistOutput:
      return "badPlistOutput";
    case unexpectedItems:
      return "unexpectedItems";
    case identifierNotFound:
      return "identifierNotFound";
    case failedToReadPayload:
      return "failedToReadPayload";
    case unexpectedPType:
      return "unexpectedPType";
    case failedToGetDate:
      return "failedToGetDate";
    case identifierConversionFailed:
      return "identifierConversionFailed";
    case nameConversionFailed:
      return "nameConversionFailed";
    case profilesBinNotFound:
      return "profilesBinNotFound";
    case failedToReceiveProfileList:
      return "failedToReceiveProfileList";
  }
  return "unknown";
}

}  // namespace valdrin::engine
