#pragma once
// The error the Yeth checks raise inside their proxy scan when the system's
// list of network services cannot be read as one. The scan catches it: it
// ends the scan and is never reported.

#include <cstddef>
#include <functional>

#include "common/error.h"

namespace valdrin::engine {

class YethError : public Error {
 public:
  enum Case { SCNetworkServiceUnwrap };

  static constexpr const char* kDomain = "ZNKCore.YethError";

  explicit YethError(Case errorCase);

  Case errorCase() const { return case_; }

  friend bool operator==(const YethError& a, const YethError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin::engine

template <>
struct std::hash<valdrin::engine::YethError> {
  std::size_t operator()(const valdrin::engine::YethError& error) const {
    return std::hash<int>()(error.errorCase());
  }
};
