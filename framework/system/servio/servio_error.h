#pragma once
// The errors of the job API (and of the registered-applications API).

#include <cstdint>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDServioError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case { InvalidPlist, Internal, JobNotLoaded };

  static constexpr const char* kDomain = "ValdrinFramework.VDServioError";

  // InvalidPlist and Internal carry a message; JobNotLoaded none.
  VDServioError(Case errorCase, const std::string& message);
  explicit VDServioError(Case errorCase);

  Case errorCase() const { return case_; }
  std::string message() const { return text(); }
  static std::string caseName(Case errorCase);

 private:
  Case case_;
};

}  // namespace valdrin
