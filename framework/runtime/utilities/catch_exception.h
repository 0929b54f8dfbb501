#pragma once
// Turning an exception raised by a platform service (the predicate language
// raises them for malformed texts) into an error value the caller can handle.

#include <functional>
#include <optional>

#include "common/error.h"
#include "platform/values/value.h"

namespace valdrin {

// An exception caught by catchException: domain = the exception's name, code
// 0, text = its reason, and its user information.
class ExceptionError : public Error {
 public:
  ExceptionError(const std::string& name, const std::string& reason, vorne::Dictionary userInfo)
      : Error(name, 0, reason), userInfo_(std::move(userInfo)) {}

  const vorne::Dictionary& userInfo() const { return userInfo_; }

 private:
  vorne::Dictionary userInfo_;
};

// Runs `block`. Returns true when it finishes; when it raises a platform
// exception, returns false and, when `error` is given, stores the error there.
// Other exceptions pass through unchanged.
bool catchException(const std::function<void()>& block, std::optional<ExceptionError>* error = nullptr);

// Compiles `format` as a predicate (no arguments) and evaluates it against
// `object`. Throws ExceptionError when the text does not parse or the
// evaluation cannot proceed.
bool evaluate(const std::string& format, const std::string& object);

}  // namespace valdrin
