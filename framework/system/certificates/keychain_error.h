#pragma once
// The errors of certificate and keychain queries.

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDKeychainError : public Error {
 public:
  // Declaration order is the order of the codes (0 to 5).
  enum Case { Success, NotFound, Unknown, MissingAttribute, InternalError, InvalidCertData };

  static constexpr const char* kDomain = "ValdrinFramework.VDKeychainError";
  // The certificate and keychain services' status for "no such item".
  static constexpr std::int32_t kStatusItemNotFound = -25300;

  explicit VDKeychainError(Case errorCase);

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const VDKeychainError& a, const VDKeychainError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// 0 is Success, "no such item" NotFound; anything else is logged at fault
// level as unhandled and gives Unknown.
VDKeychainError::Case keychainErrorFromStatus(std::int32_t status);

}  // namespace valdrin

template <>
struct std::hash<valdrin::VDKeychainError> {
  std::size_t operator()(const valdrin::VDKeychainError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.errorCase()));
  }
};
