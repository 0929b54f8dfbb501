/*
 * Turns error numbers, exceptions and platform statuses into text. The two forms that read errno
 * must be called before another library call can change it.
 */
#include "framework/runtime/utilities/error_text.h"

#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "platform/codesign/status.h"

namespace valdrin {

std::string ErrnoToString(std::int32_t code) {
  // strerror_r (GNU form) is thread-safe where strerror is not.
  char buffer[256];
  // The GNU form may return a static string and leave the buffer untouched, so the returned
  // pointer is what counts.
  return ::strerror_r(code, buffer, sizeof buffer);
}

std::string ErrnoToString() { return ErrnoToString(errno); }

std::string ErrorToString(std::int32_t /*result*/) { return ErrnoToString(errno); }

std::string ErrorToString(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->text();
  return error.what();
}

std::string SecurityFrameworkErrorToString(std::int32_t status) {
  if (auto message = vorne::securityErrorMessage(status)) return *message;
  return ErrnoToString(status);
}

std::string OSStatusToString(std::int32_t status) { return SecurityFrameworkErrorToString(status); }

}  // namespace valdrin
