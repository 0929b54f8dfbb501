#pragma once
// The errors of reading and writing the network preferences.

#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDSystemPreferencesError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case { CouldNotLock, NoPermission, APIError, GenericFailure };

  static constexpr const char* kDomain = "ValdrinFramework.VDSystemPreferencesError";

  // The text is the case's name, followed by the platform's reason when one is given.
  explicit VDSystemPreferencesError(Case errorCase, const std::string& reason = {});

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const VDSystemPreferencesError& a, const VDSystemPreferencesError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace valdrin

template <>
struct std::hash<valdrin::VDSystemPreferencesError> {
  std::size_t operator()(const valdrin::VDSystemPreferencesError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.errorCase()));
  }
};
