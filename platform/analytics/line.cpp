#include "platform/analytics/line.h"

#include <cmath>
#include <optional>

#include "platform/json/json.h"

namespace vorne::analytics::internal {

namespace {

using vorne::json::Json;

struct TypedValue {
  Json value;
  const char* type;
};

std::optional<TypedValue> typedValue(const vorne::Value& value) {
  switch (value.type()) {
    case vorne::Value::Type::String:
      return TypedValue{*value.asString(), "text"};
    case vorne::Value::Type::Integer:
      return TypedValue{*value.asInt64(), "signed"};
    case vorne::Value::Type::Unsigned:
      return TypedValue{*value.asUInt64(), "unsigned"};
    case vorne::Value::Type::Real:
      if (!std::isfinite(*value.asReal())) return std::nullopt;
      return TypedValue{*value.asReal(), "double"};
    case vorne::Value::Type::Boolean:
      return TypedValue{*value.asBool(), "Boolean"};
    case vorne::Value::Type::Array: {
      Json list = Json::array();
      for (const auto& item : *value.asArray()) {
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

EncodedEvent encodeEvent(std::string_view name, const vorne::Dictionary& payload, vorne::Date time, pid_t pid,
                         uid_t uid) {
  EncodedEvent encoded;
  Json values = Json::object();
  Json types = Json::object();
  for (const auto& [key, value] : payload) {
    auto typed = typedValue(value);
    if (!typed) {
      encoded.leftOutKeys.push_back(key);
      continue;
    }
    values[key] = std::move(typed->value);
    types[key] = typed->type;
  }
  Json line = Json::object();
  line["time"] = vorne::json::dateText(time, 6);
  line["name"] = std::string(name);
  line["pid"] = static_cast<std::int64_t>(pid);
  line["uid"] = static_cast<std::uint64_t>(uid);
  line["payload"] = std::move(values);
  line["types"] = std::move(types);
  encoded.line = vorne::json::write(line);
  return encoded;
}

}  // namespace vorne::analytics::internal
