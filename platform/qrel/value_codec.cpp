/*
 * Turns values into tagged bytes and back. Each value is one tag byte followed by its payload;
 * arrays and dictionaries write a count and then their elements, recursively. UUIDs and callable
 * references exist only at the top level, outside containers. Decoding treats its input as
 * unreliable: a short read, unknown tag, oversized count or excessive depth gives an empty result.
 * Encoding does no depth check, so withinNestingLimit() is there to ask beforehand whether the
 * decoder would accept the nesting.
 */
#include "platform/qrel/value_codec.h"

#include <bit>
#include <chrono>

namespace vorne::qrel {
namespace {

// Writes the value depth first. An array of true and null becomes the Array tag, the count 2, the
// Boolean tag, the byte 1 and the Null tag. The tags come from ValueTag and not from Value::Type,
// so a new type needs a case here and in decodeAt().
void encodePropertyList(ByteWriter& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      out.u8(static_cast<std::uint8_t>(ValueTag::Null));
      return;
    case Value::Type::Boolean:
      out.u8(static_cast<std::uint8_t>(ValueTag::Boolean));
      out.u8(*value.asBool() ? 1 : 0);
      return;
    case Value::Type::Integer:
      out.u8(static_cast<std::uint8_t>(ValueTag::Signed));
      // The sign survives as two's complement: -1 is written as 0xFFFFFFFFFFFFFFFF and the decoder
      // casts it back.
      out.u64(static_cast<std::uint64_t>(*value.asInt64()));
      return;
    case Value::Type::Unsigned:
      out.u8(static_cast<std::uint8_t>(ValueTag::Unsigned));
      out.u64(*value.asUInt64());
      return;
    case Value::Type::Real:
      out.u8(static_cast<std::uint8_t>(ValueTag::Real));
      // Copies the bit pattern without converting the number, so fractions and negative zero come
      // back exactly.
      out.u64(std::bit_cast<std::uint64_t>(*value.asReal()));
      return;
    case Value::Type::String:
      out.u8(static_cast<std::uint8_t>(ValueTag::String));
      out.string(*value.asString());
      return;
    case Value::Type::Data: {
      const auto& data = *value.asData();
      out.u8(static_cast<std::uint8_t>(ValueTag::Data));
      out.u32(static_cast<std::uint32_t>(data.size()));
      out.bytes(data.data(), data.size());
      return;
    }
    case Value::Type::Date: {
      // The wire unit is fixed at nanoseconds, whatever unit Date uses. A date before the epoch
      // has a negative count, which travels like a signed integer.
      auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(value.asDate()->time_since_epoch());
      out.u8(static_cast<std::uint8_t>(ValueTag::Date));
      out.u64(static_cast<std::uint64_t>(nanos.count()));
      return;
    }
    case Value::Type::Array: {
      const auto& array = *value.asArray();
      out.u8(static_cast<std::uint8_t>(ValueTag::Array));
      out.u32(static_cast<std::uint32_t>(array.size()));
      for (const auto& element : array) encodePropertyList(out, element);
      return;
    }
    case Value::Type::Dictionary: {
      const auto& dictionary = *value.asDictionary();
      out.u8(static_cast<std::uint8_t>(ValueTag::Dictionary));
      out.u32(static_cast<std::uint32_t>(dictionary.size()));
      for (const auto& [key, element] : dictionary) {
        out.string(key);
        encodePropertyList(out, element);
      }
      return;
    }
  }
}

// Declared ahead because it and decodePropertyList() call each other for nested containers.
std::optional<WireValue> decodeAt(ByteReader& in, int depth);

// Decodes an element of a container, where only a plain Value is allowed; the caller passes the
// element's own depth.
std::optional<Value> decodePropertyList(ByteReader& in, int depth) {
  auto decoded = decodeAt(in, depth);
  if (!decoded) return std::nullopt;
  auto* value = std::get_if<Value>(&*decoded);
  if (!value) return std::nullopt;  // a UUID or callable inside a container
  return std::move(*value);
}

// The depth is checked before any byte is read, which bounds the recursion however the input is
// built. After a failure the reader stays where it stopped, so the rest of the input cannot be
// decoded from there.
std::optional<WireValue> decodeAt(ByteReader& in, int depth) {
  if (depth > kMaxValueDepth) return std::nullopt;
  auto tag = in.u8();
  if (!tag) return std::nullopt;
  switch (static_cast<ValueTag>(*tag)) {
    case ValueTag::Null:
      return Value();
    case ValueTag::Boolean: {
      auto b = in.u8();
      // Only 0 and 1 are accepted, so each boolean has a single encoding.
      if (!b || *b > 1) return std::nullopt;
      return Value(*b == 1);
    }
    case ValueTag::Signed: {
      auto v = in.u64();
      if (!v) return std::nullopt;
      return Value(static_cast<long long>(static_cast<std::int64_t>(*v)));
    }
    case ValueTag::Unsigned: {
      auto v = in.u64();
      if (!v) return std::nullopt;
      return Value(static_cast<unsigned long long>(*v));
    }
    case ValueTag::Real: {
      auto v = in.u64();
      if (!v) return std::nullopt;
      return Value(std::bit_cast<double>(*v));
    }
    case ValueTag::String: {
      auto s = in.string();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    case ValueTag::Data: {
      auto size = in.u32();
      if (!size) return std::nullopt;
      auto bytes = in.take(*size);
      if (!bytes) return std::nullopt;
      return Value(Data(bytes->begin(), bytes->end()));
    }
    case ValueTag::Date: {
      auto v = in.u64();
      if (!v) return std::nullopt;
      std::chrono::nanoseconds nanos(static_cast<std::int64_t>(*v));
      return Value(vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(nanos)));
    }
    case ValueTag::Uuid: {
      auto bytes = in.take(16);
      if (!bytes) return std::nullopt;
      UuidBytes uuid;
      std::copy(bytes->begin(), bytes->end(), uuid.begin());
      return uuid;
    }
    case ValueTag::Array: {
      auto count = in.u32();
      // Every element takes at least one byte: a count beyond what is left is a lie.
      if (!count || *count > in.remaining()) return std::nullopt;
      Array array;
      // The check above ties this reservation to the input that is really there: a count of
      // 4000000000 with 10 bytes left is refused before memory is requested.
      array.reserve(*count);
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto element = decodePropertyList(in, depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return Value(std::move(array));
    }
    case ValueTag::Dictionary: {
      auto count = in.u32();
      // An entry needs a key as well as a value, so this bound is loose, but it still stops a huge
      // count before the loop starts.
      if (!count || *count > in.remaining()) return std::nullopt;
      Dictionary dictionary;
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto key = in.string();
        if (!key) return std::nullopt;
        auto element = decodePropertyList(in, depth + 1);
        if (!element) return std::nullopt;
        // A repeated key would make the sender and the receiver disagree on the value.
        if (!dictionary.emplace(std::move(*key), std::move(*element)).second) return std::nullopt;
      }
      return Value(std::move(dictionary));
    }
    case ValueTag::Callable: {
      auto id = in.u64();
      // Id 0 is refused here, so a decoded reference has a nonzero id.
      if (!id || *id == 0) return std::nullopt;
      return CallableReference{*id};
    }
  }
  // Reached when the tag byte matches none of the cases.
  return std::nullopt;
}

// Stops descending past the limit, so a hostile depth costs no more stack
// than the decoder allows.
bool nestingWithin(const Value& value, int depth) {
  // The same comparison as in decodeAt(), with the outermost value at depth 0. In [[1]] the number
  // is at depth 2, so it passes only if kMaxValueDepth is at least 2. An empty container counts at
  // its own depth.
  if (depth > kMaxValueDepth) return false;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array)
      if (!nestingWithin(element, depth + 1)) return false;
  } else if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary)
      if (!nestingWithin(element, depth + 1)) return false;
  }
  return true;
}

}  // namespace

// A UUID or callable reference holds no other values, so it passes without a walk.
bool withinNestingLimit(const WireValue& value) {
  const auto* plist = std::get_if<Value>(&value);
  return !plist || nestingWithin(*plist, 0);
}

void encodeValue(ByteWriter& out, const WireValue& value) {
  if (const auto* plist = std::get_if<Value>(&value)) {
    encodePropertyList(out, *plist);
  } else if (const auto* uuid = std::get_if<UuidBytes>(&value)) {
    out.u8(static_cast<std::uint8_t>(ValueTag::Uuid));
    out.bytes(uuid->data(), uuid->size());
  } else {
    out.u8(static_cast<std::uint8_t>(ValueTag::Callable));
    // The two tests above leave CallableReference as the remaining case; std::get would throw for
    // any other alternative.
    out.u64(std::get<CallableReference>(value).id);
  }
}

std::optional<WireValue> decodeValue(ByteReader& in) { return decodeAt(in, 0); }

void encodeValues(ByteWriter& out, const std::vector<WireValue>& values) {
  out.u32(static_cast<std::uint32_t>(values.size()));
  for (const auto& value : values) encodeValue(out, value);
}

std::optional<std::vector<WireValue>> decodeValues(ByteReader& in) {
  auto count = in.u32();
  // Each value takes at least its tag byte, so the count cannot exceed the bytes left. An empty
  // list is valid and differs from the empty optional that reports a failure.
  if (!count || *count > in.remaining()) return std::nullopt;
  std::vector<WireValue> values;
  values.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Each value starts again at depth 0, so the list itself uses up no nesting level. One bad
    // value discards those already decoded.
    auto value = decodeValue(in);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace vorne::qrel
