#pragma once
// The analytics sink: takes (event name, payload) pairs and records each event
// as one JSON line beside the unified log, with the same file rules (see
// README.md). Only a Vorne machine has the sink: elsewhere events are dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/value.h"

namespace vorne::analytics {

// Where processes running as root append their events.
inline constexpr const char* kAnalyticsPath = "/var/log/vorne/analytics.log";
// Anyone else appends to "/var/log/vorne/users/<uid>" followed by this.
inline constexpr const char* kUserAnalyticsSuffix = ".analytics.log";

// Records one event. Payload values keep their type: text, signed, unsigned,
// double, Boolean and list of texts; an entry of any other type (or a double
// that is not finite) has no JSON form here and is left out with an error log
// line. Never throws, and a lost event never reaches the caller.
void send(std::string_view name, const vorne::Dictionary& payload) noexcept;

// A payload in the JSON form it is recorded in, made once: a sender that
// also shows the payload (in its own log line) shows `values` and sends this.
struct EncodedPayload {
  std::string values;                    // {"key":value,...}
  std::string types;                     // {"key":"text",...}
  std::vector<std::string> leftOutKeys;  // entries with no JSON form here
};
// Throws only when memory runs out.
EncodedPayload encodePayload(const vorne::Dictionary& payload);
// Records one event whose payload is already encoded, as send() does.
void sendEncoded(std::string_view name, const EncodedPayload& payload) noexcept;

// For tests: every event of this process goes to the file at `path` (its
// folder must exist) whatever the writer's uid; nullopt goes back to the sink.
void setDestinationForTesting(std::optional<std::string> path);

}  // namespace vorne::analytics
