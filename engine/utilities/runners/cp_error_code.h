#pragma once
// CPErrorCode: the error of the configuration-profile operations, of the
// families that inspect profiles, and of the command runner when the tool it
// is asked to start is missing. Its text is the case's name, which the
// profile remediation logs as it stands.

#include <cstddef>
#include <functional>

#include "common/error.h"

namespace valdrin::engine {

class CPErrorCode : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    badPlistOutput,
    unexpectedItems,
    identifierNotFound,
    failedToReadPayload,
    unexpectedPType,
    failedToGetDate,
    identifierConversionFailed,
    nameConversionFailed,
    profilesBinNotFound,
    failedToReceiveProfileList,
  };

  static constexpr const char* kDomain = "ZNKCore.CPErrorCode";

  explicit CPErrorCode(Case errorCase);

  Case errorCase() const { return case_; }

  // The case's name ("profilesBinNotFound", ...).
  static const char* caseName(Case errorCase);

  friend bool operator==(const CPErrorCode& a, const CPErrorCode& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin::engine

template <>
struct std::hash<valdrin::engine::CPErrorCode> {
  std::size_t operator()(const valdrin::engine::CPErrorCode& error) const {
    return std::hash<int>()(error.errorCase());
  }
};
