#pragma once
// The errors of process queries (and of socket address formatting).

#include <cstdint>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDProcessError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case { InternalError, APIError, NoName, NoSuchProcess, PidCycled, NoPath, NotPermitted };

  static constexpr const char* kDomain = "ValdrinFramework.VDProcessError";

  explicit VDProcessError(Case errorCase);

  // ESRCH gives NoSuchProcess, EPERM NotPermitted, anything else APIError.
  static Case caseForErrno(int errorNumber);

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const VDProcessError& a, const VDProcessError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin

template <>
struct std::hash<valdrin::VDProcessError> {
  std::size_t operator()(const valdrin::VDProcessError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.errorCase()));
  }
};
