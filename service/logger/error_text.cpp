#include "service/logger/error_text.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/codesign/status.h"

namespace valdrin::service {

namespace {

std::mutex lookupMutex;
SecurityErrorMessageLookup securityLookup;

std::string systemErrorText(int number) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be in the buffer.
  return strerror_r(number, buffer, sizeof buffer);
}

}  // namespace

std::string ErrorToString(std::int32_t /*code*/) { return systemErrorText(errno); }

void setSecurityErrorMessageLookup(SecurityErrorMessageLookup lookup) {
  std::lock_guard lock(lookupMutex);
  securityLookup = std::move(lookup);
}

std::string SecurityFrameworkErrorToString(std::int32_t status) {
  SecurityErrorMessageLookup lookup;
  {
    std::lock_guard lock(lookupMutex);
    lookup = securityLookup;
  }
  if (auto message = lookup ? lookup(status) : vorne::securityErrorMessage(status)) return *message;
  return systemErrorText(status);
}

}  // namespace valdrin::service
