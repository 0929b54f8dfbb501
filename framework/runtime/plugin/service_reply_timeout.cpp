/*
 * Gives the wait for a service answer, which a valid environment setting can shorten.
 */
#include "framework/runtime/plugin/service_reply_timeout.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace valdrin {

std::chrono::milliseconds serviceReplyTimeout() {
  const char* text = std::getenv("VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS");
  if (!text) return kServiceReplyTimeout;
  long long value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  // The whole text must be a number: "200ms" parses as 200 but stops at the m, so the full 30000
  // ms stand.
  if (error != std::errc() || stop != end || value < 1 || value > kServiceReplyTimeout.count()) {
    return kServiceReplyTimeout;
  }
  return std::chrono::milliseconds(value);
}

}  // namespace valdrin
