#pragma once
// The values a frame carries, as they stand on the wire: property-list values,
// UUIDs and references to callables. Callables become references by id here;
// the connection turns them back into objects that it can call.

#include <array>
#include <cstdint>
#include <variant>

#include "platform/values/value.h"

namespace vorne::qrel {

using UuidBytes = std::array<std::uint8_t, 16>;

struct CallableReference {
  std::uint64_t id = 0;
  friend bool operator==(const CallableReference&, const CallableReference&) = default;
};

using WireValue = std::variant<Value, UuidBytes, CallableReference>;

}  // namespace vorne::qrel
