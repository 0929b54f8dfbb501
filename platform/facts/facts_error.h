#pragma once
// The error thrown when a machine fact cannot be read although its source is
// there (an unreadable or malformed file, a password-database failure).

#include <string>

#include "common/error.h"

namespace vorne {

class FactsError : public valdrin::Error {
 public:
  explicit FactsError(const std::string& text) : valdrin::Error("VornePlatformFacts", 1, text) {}
};

}  // namespace vorne
