#pragma once
// The typed value codec. Every kind of value has its own tag, so a receiver
// can tell a signed from an unsigned integer, a string from data and a UUID
// from sixteen bytes of data, and check each against the interface.
//
// UUIDs and callable references may stand only at the top level of a message;
// arrays and dictionaries hold property-list values.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/qrel/byte_io.h"
#include "platform/qrel/wire_value.h"

namespace vorne::qrel {

enum class ValueTag : std::uint8_t {
  Null = 0x00,
  Boolean = 0x01,
  Signed = 0x02,
  Unsigned = 0x03,
  Real = 0x04,
  String = 0x05,
  Data = 0x06,
  Date = 0x07,
  Uuid = 0x08,
  Array = 0x09,
  Dictionary = 0x0A,
  Callable = 0x0B,
};

// Arrays and dictionaries nested deeper than this are refused, so a hostile
// frame cannot exhaust the receiver's stack.
inline constexpr int kMaxValueDepth = 64;

// True when the receiver's decoder accepts the value's nesting, so a sender
// refuses a value it could never deliver instead of the receiver dropping it.
bool withinNestingLimit(const WireValue& value);

void encodeValue(ByteWriter& out, const WireValue& value);
// None when the bytes are not one well-formed value.
std::optional<WireValue> decodeValue(ByteReader& in);

void encodeValues(ByteWriter& out, const std::vector<WireValue>& values);
std::optional<std::vector<WireValue>> decodeValues(ByteReader& in);

}  // namespace vorne::qrel
