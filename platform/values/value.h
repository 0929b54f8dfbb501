#pragma once
// The property-list value: the one type in which every "any value", property
// list and dictionary of the system travels (manifests, error user information,
// message arguments, entitlement values).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorne {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

class Value {
 public:
  enum class Type { Null, Boolean, Integer, Unsigned, Real, String, Date, Data, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : storage_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : storage_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : storage_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : storage_(d) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(vorne::Date d) : storage_(d) {}
  Value(vorne::Data d) : storage_(std::move(d)) {}
  Value(vorne::Array a) : storage_(std::move(a)) {}
  Value(vorne::Dictionary d) : storage_(std::move(d)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isInteger() const { return type() == Type::Integer || type() == Type::Unsigned; }

  // Typed reads: a pointer to the held value, or null when the value holds another type.
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const double* asReal() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const vorne::Date* asDate() const { return std::get_if<vorne::Date>(&storage_); }
  const vorne::Data* asData() const { return std::get_if<vorne::Data>(&storage_); }
  const vorne::Array* asArray() const { return std::get_if<vorne::Array>(&storage_); }
  const vorne::Dictionary* asDictionary() const { return std::get_if<vorne::Dictionary>(&storage_); }
  vorne::Array* asArray() { return std::get_if<vorne::Array>(&storage_); }
  vorne::Dictionary* asDictionary() { return std::get_if<vorne::Dictionary>(&storage_); }

  // Integer reads accept both signed and unsigned storage when the number fits.
  std::optional<std::int64_t> asInt64() const;
  std::optional<std::uint64_t> asUInt64() const;

  // Dictionary member lookup; null when this is no dictionary or has no such key.
  const Value* find(const std::string& key) const;

  // Integers compare by numeric value whatever their signedness; everything
  // else compares by type and content.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, vorne::Date,
               vorne::Data, vorne::Array, vorne::Dictionary>
      storage_;
};

std::size_t hashValue(const Value& value);

}  // namespace vorne

template <>
struct std::hash<vorne::Value> {
  std::size_t operator()(const vorne::Value& v) const { return vorne::hashValue(v); }
};
