#pragma once
// How long a plugin waits for each answer of the dispatch service.

#include <chrono>

namespace valdrin {

inline constexpr std::chrono::milliseconds kServiceReplyTimeout{30000};

// Test-only setting: the environment variable VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS
// (whole milliseconds, 1 to 30000) shortens the wait, so tests of a silent
// service end in moments. The service starts plugins with a fixed
// environment that never holds it, and the wait can only get shorter.
std::chrono::milliseconds serviceReplyTimeout();

}  // namespace valdrin
