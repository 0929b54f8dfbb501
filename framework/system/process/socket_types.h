#pragma once
// What kind of socket a record describes, and the errors of socket objects.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace valdrin {

// Each case prints as its name.
enum class VDSocketType { Internet, UNIX, Raw, KernelEvent, Other };
enum class VDSocketProtocolType { TCP, UDP, UNIX, Other };
enum class VDSocketState { Listening, Established, Closed, Unknown };

std::string toString(VDSocketType type);
std::string toString(VDSocketProtocolType protocol);
std::string toString(VDSocketState state);

class VDSocketError : public Error {
 public:
  enum Case { BadType, APIError, InternalError };

  static constexpr const char* kDomain = "ValdrinFramework.VDSocketError";

  explicit VDSocketError(Case errorCase);
  Case errorCase() const { return case_; }

  friend bool operator==(const VDSocketError& a, const VDSocketError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace valdrin
