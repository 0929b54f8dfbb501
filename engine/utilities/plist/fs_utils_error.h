#pragma once
// FSUtils: the error of the engine's property-list and file-size helpers and
// of the Servio plist record. Callers catch it and usually take it as a sign
// that the family they look for is not present.

#include <cstddef>
#include <functional>

#include "common/error.h"

namespace valdrin::engine {

class FSUtils : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    pathDoesNotExist,
    badPlistFormat,
    noPlistProgramArgs,
    noPlistArg,
    plistSizeExceeded,
    failedToReadAttribute,
    keyTypeMismatch,
  };

  static constexpr const char* kDomain = "ZNKCore.FSUtils";

  explicit FSUtils(Case errorCase);

  Case errorCase() const { return case_; }

  // The case's name ("badPlistFormat", ...).
  static const char* caseName(Case errorCase);

  friend bool operator==(const FSUtils& a, const FSUtils& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin::engine

template <>
struct std::hash<valdrin::engine::FSUtils> {
  std::size_t operator()(const valdrin::engine::FSUtils& error) const { return std::hash<int>()(error.errorCase()); }
};
