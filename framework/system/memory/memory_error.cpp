/*
 * Builds process-memory errors from a case, whose position gives the code: BadPtr is 1.
 */
#include "framework/system/memory/memory_error.h"

namespace valdrin {

MemErr::MemErr(Case errorCase) : Error(kDomain, static_cast<std::int64_t>(errorCase), caseName(errorCase)), case_(errorCase) {}

std::string MemErr::caseName(Case errorCase) {
  switch (errorCase) {
    case KernErr: return "KernErr";
    case BadPtr: return "BadPtr";
    case BadRegion: return "BadRegion";
    case BadProcessDescription: return "BadProcessDescription";
  }
  // Reached only by values cast from outside the enumerators.
  return "Unknown";
}

}  // namespace valdrin
