#pragma once
// The errors of code-signature queries, and how the code-signing service's
// status numbers become them.

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDCodeSignatureError : public Error {
 public:
  // Declaration order is the order of the codes (0 to 8).
  enum Case { Success, GenericFailure, NoSuchPath, Unsigned, AdHocSigned, BadSignature, NotPermitted, Revoked,
              InternalError };

  // The domain of errors made from now on; settable so that a host can bridge
  // them under its own name.
  static std::string errorDomain;

  explicit VDCodeSignatureError(Case errorCase);

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const VDCodeSignatureError& a, const VDCodeSignatureError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// The case for a status of the code-signing service. A status it has no case
// of its own for is logged at debug level first (with the service's text when
// it has one).
VDCodeSignatureError::Case codeSignatureErrorFromStatus(std::int32_t status);

}  // namespace valdrin

template <>
struct std::hash<valdrin::VDCodeSignatureError> {
  std::size_t operator()(const valdrin::VDCodeSignatureError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.errorCase()));
  }
};
