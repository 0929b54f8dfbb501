/*
 * Turns an event into the one line of JSON it is stored as. A payload is first encoded into two
 * texts with the same keys, one for values and one for type names, and those are then placed
 * behind a header with time, name and sender. The steps are separate so that a payload can be
 * encoded once and used again; nothing is kept between calls.
 */
#include "platform/analytics/line.h"

#include <cmath>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace vorne::analytics::internal {

namespace {

using vorne::json::Json;

struct TypedValue {
  Json value;
  const char* type;
};

// Gives nothing for a value that has no form here. Each accessor is dereferenced only under its
// own type's case.
std::optional<TypedValue> typedValue(const vorne::Value& value) {
  switch (value.type()) {
    case vorne::Value::Type::String:
      return TypedValue{*value.asString(), "text"};
    case vorne::Value::Type::Integer:
      return TypedValue{*value.asInt64(), "signed"};
    case vorne::Value::Type::Unsigned:
      return TypedValue{*value.asUInt64(), "unsigned"};
    case vorne::Value::Type::Real:
      // JSON has no number for NaN or infinity.
      if (!std::isfinite(*value.asReal())) return std::nullopt;
      return TypedValue{*value.asReal(), "double"};
    case vorne::Value::Type::Boolean:
      return TypedValue{*value.asBool(), "Boolean"};
    case vorne::Value::Type::Array: {
      Json list = Json::array();
      for (const auto& item : *value.asArray()) {
        // One item that is not text rejects the whole list: {"a", 1} is left out, not shortened to
        // {"a"}. An empty list passes.
        if (!item.asString()) return std::nullopt;
        list.push_back(*item.asString());
      }
      return TypedValue{std::move(list), "list"};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

}  // namespace vorne::analytics::internal

namespace vorne::analytics {

EncodedPayload encodePayload(const vorne::Dictionary& payload) {
  using vorne::json::Json;
  EncodedPayload encoded;
  // Both start as objects so that an empty payload is written as {} and not as null.
  Json values = Json::object();
  Json types = Json::object();
  for (const auto& [key, value] : payload) {
    auto typed = internal::typedValue(value);
    if (!typed) {
      // Skipped before either object is touched, so values and types keep the same keys.
      encoded.leftOutKeys.push_back(key);
      continue;
    }
    values[key] = std::move(typed->value);
    types[key] = typed->type;
  }
  encoded.values = vorne::json::write(values);
  encoded.types = vorne::json::write(types);
  return encoded;
}

}  // namespace vorne::analytics

namespace vorne::analytics::internal {

// Name and time pass through the JSON writer for quoting and escaping. The payload's texts are
// inserted unchecked, so they must already be well-formed objects.
std::string eventLine(std::string_view name, const EncodedPayload& payload, vorne::Date time, pid_t pid, uid_t uid) {
  // The header is written as a JSON object would be, in this order; the
  // payload's two objects are spliced in as they were encoded.
  return "{\"time\":" + vorne::json::write(Json(vorne::json::dateText(time, 6))) +
         ",\"name\":" + vorne::json::write(Json(std::string(name))) + ",\"pid\":" + std::to_string(pid) +
         ",\"uid\":" + std::to_string(uid) + ",\"payload\":" + payload.values + ",\"types\":" + payload.types + "}";
}

EncodedEvent encodeEvent(std::string_view name, const vorne::Dictionary& payload, vorne::Date time, pid_t pid,
                         uid_t uid) {
  auto encoded = encodePayload(payload);
  return {eventLine(name, encoded, time, pid, uid), std::move(encoded.leftOutKeys)};
}

}  // namespace vorne::analytics::internal
