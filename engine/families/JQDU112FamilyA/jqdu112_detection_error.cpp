/*
 * Builds the error from its case, which gives the code and, through caseName(), the text.
 */
#include "engine/families/JQDU112FamilyA/jqdu112_detection_error.h"

namespace valdrin::engine {

JQDU112FamilyADetectionError::JQDU112FamilyADetectionError(Case errorCase)
    : Error(kDomain, errorCase, caseName(errorCase)), case_(errorCase) {}

const char* JQDU112FamilyADetectionError::caseName(Case errorCase) {
  switch (errorCase) {
    case unableToReadFile:
      return "unableToReadFile";
    case invalidMachO:
      return "invalidMachO";
    case invalidConfig:
      return "invalidConfig";
    case sanityCheck:
      return "sanityCheck";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace valdrin::engine
