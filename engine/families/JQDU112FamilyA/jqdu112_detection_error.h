#pragma once
// Why a program carries no readable JQDU112 configuration block. Callers only
// tell an error from a block; the case says which test of the layout failed.

#include <cstddef>
#include <functional>

#include "common/error.h"

namespace valdrin::engine {

class JQDU112FamilyADetectionError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    unableToReadFile,
    invalidMachO,
    invalidConfig,
    sanityCheck,
  };

  static constexpr const char* kDomain = "ZNKCore.JQDU112FamilyADetectionError";

  explicit JQDU112FamilyADetectionError(Case errorCase);

  Case errorCase() const { return case_; }
  static const char* caseName(Case errorCase);

  friend bool operator==(const JQDU112FamilyADetectionError& a, const JQDU112FamilyADetectionError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace valdrin::engine

template <>
struct std::hash<valdrin::engine::JQDU112FamilyADetectionError> {
  std::size_t operator()(const valdrin::engine::JQDU112FamilyADetectionError& error) const {
    return std::hash<int>()(error.errorCase());
  }
};
