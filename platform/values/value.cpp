/*
 * Integer access, lookup, equality and hashing for Value. Signed and unsigned integers are stored
 * as separate types but compare by number, and hashValue follows the same rule, so equality and
 * hashing must be changed together.
 */
#include "platform/values/value.h"

#include <functional>

namespace vorne {

// An Unsigned converts only up to INT64_MAX; larger numbers and non-integers give nothing rather
// than a wrapped result.
std::optional<std::int64_t> Value::asInt64() const {
  if (auto s = std::get_if<std::int64_t>(&storage_)) return *s;
  if (auto u = std::get_if<std::uint64_t>(&storage_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
  if (auto u = std::get_if<std::uint64_t>(&storage_)) return *u;
  if (auto s = std::get_if<std::int64_t>(&storage_); s && *s >= 0) return static_cast<std::uint64_t>(*s);
  return std::nullopt;
}

// Returns null both for a missing key and for a value that is not a dictionary. The pointer refers
// to the stored element, not to a copy.
const Value* Value::find(const std::string& key) const {
  const auto* dict = asDictionary();
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.isInteger() && b.isInteger()) {
    // Tries the signed range first, then the unsigned. For -1 and 2^64 - 1 neither range holds
    // both, so they differ although their bits are the same.
    auto as = a.asInt64(), bs = b.asInt64();
    if (as && bs) return *as == *bs;
    auto au = a.asUInt64(), bu = b.asUInt64();
    return au && bu && *au == *bu;
  }
  return a.storage_ == b.storage_;
}

std::size_t hashValue(const Value& value) {
  // The running seed enters each step, so the order of the elements affects the result.
  auto mix = [](std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  switch (value.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Boolean: return std::hash<bool>{}(*value.asBool());
    case Value::Type::Integer:
    case Value::Type::Unsigned:
      // Equal integers of either signedness must hash alike.
      if (auto s = value.asInt64()) return std::hash<std::int64_t>{}(*s);
      return std::hash<std::uint64_t>{}(*value.asUInt64());
    case Value::Type::Real: return std::hash<double>{}(*value.asReal());
    case Value::Type::String: return std::hash<std::string>{}(*value.asString());
    case Value::Type::Date: return std::hash<Date::rep>{}(value.asDate()->time_since_epoch().count());
    case Value::Type::Data: {
      // Different start values keep empty data, arrays and dictionaries from hashing alike.
      std::size_t h = 7;
      for (auto byte : *value.asData()) h = mix(h, byte);
      return h;
    }
    case Value::Type::Array: {
      std::size_t h = 11;
      for (const auto& element : *value.asArray()) h = mix(h, hashValue(element));
      return h;
    }
    case Value::Type::Dictionary: {
      std::size_t h = 13;
      for (const auto& [key, element] : *value.asDictionary())
        h = mix(mix(h, std::hash<std::string>{}(key)), hashValue(element));
      return h;
    }
  }
  return 0;
}

}  // namespace vorne
