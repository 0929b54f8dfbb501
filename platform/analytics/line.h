#pragma once
// Inside the library: the stored JSON line of an event.
//
// {"time":"2024-05-01T10:00:00.000001Z","name":"...","pid":N,"uid":N,
//  "payload":{key: value, ...},"types":{key: "text"|"signed"|"unsigned"|"double"|"Boolean"|"list", ...}}
//
// JSON cannot tell a signed from an unsigned number or a whole double from an
// integer once read back, so "types" names each payload entry's type.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/analytics/analytics.h"
#include "platform/values/value.h"

namespace vorne::analytics::internal {

struct EncodedEvent {
  std::string line;                     // without the line break
  std::vector<std::string> leftOutKeys;  // entries with no JSON form here
};

// The line of an event whose payload is already encoded.
std::string eventLine(std::string_view name, const EncodedPayload& payload, vorne::Date time, pid_t pid, uid_t uid);

EncodedEvent encodeEvent(std::string_view name, const vorne::Dictionary& payload, vorne::Date time, pid_t pid,
                         uid_t uid);

}  // namespace vorne::analytics::internal
