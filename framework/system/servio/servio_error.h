#pragma once
// The errors of the job API and of the application-registry API.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace valdrin {

class VDServioError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    InvalidPlist,  // a job property list or job dictionary that cannot be used
    Internal,      // a failed lookup (home folder, executable, application list)
    JobNotLoaded,  // the service manager did not remove the job
  };

  static constexpr const char* kDomain = "ValdrinFramework.VDServioError";

  // The message of InvalidPlist and Internal; JobNotLoaded carries none.
  VDServioError(Case errorCase, std::string message = {});

  Case errorCase() const { return case_; }
  const std::string& message() const { return message_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const VDServioError& a, const VDServioError& b) {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  Case case_;
  std::string message_;
};

}  // namespace valdrin
