#pragma once
// The errors of the process-memory API.

#include <string>

#include "common/error.h"

namespace valdrin {

class MemErr : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    KernErr,                // no task for the process
    BadPtr,                 // a read gave no data
    BadRegion,              // declared for callers; raised by nothing here
    BadProcessDescription,  // no usable binary-image list
  };

  static constexpr const char* kDomain = "ValdrinFramework.MemErr";

  explicit MemErr(Case errorCase);

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const MemErr& a, const MemErr& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin
