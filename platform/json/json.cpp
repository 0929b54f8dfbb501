/*
 * Turns property-list values into JSON text in two separate steps. fromValue() builds an ordered
 * tree in which dates and data are already plain strings, made by dateText() and base64(). write()
 * then checks that tree, serializes it and escapes slashes. A real that is not finite passes
 * through fromValue() and is refused only when write() runs.
 */
#include "platform/json/json.h"

#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vorne::json {

namespace {

// Must run before the dump, because the JSON library itself would silently write NaN or infinity
// as null. Iterating an object visits its member values, so one loop serves arrays and objects
// alike.
void requireFiniteReals(const Json& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) {
      throw EncodingError("a real that is not finite has no JSON form");
    }
  } else if (value.is_structured()) {
    for (const auto& member : value) requireFiniteReals(member);
  }
}

}  // namespace

std::string write(const Json& value) {
  requireFiniteReals(value);
  const std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings compact JSON has no "/", so every one found is inside a
  // string and may be escaped without looking at the structure.
  std::string text;
  text.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

Json fromValue(const vorne::Value& value) {
  using Type = vorne::Value::Type;
  switch (value.type()) {
    case Type::Null:
      return nullptr;
    case Type::Boolean:
      return *value.asBool();
    case Type::Integer:
      return *value.asInt64();
    case Type::Unsigned:
      return *value.asUInt64();
    case Type::Real:
      return *value.asReal();
    case Type::String:
      return *value.asString();
    case Type::Date:
      return dateText(*value.asDate());
    case Type::Data:
      return base64(*value.asData());
    case Type::Array: {
      Json array = Json::array();
      for (const auto& element : *value.asArray()) array.push_back(fromValue(element));
      return array;
    }
    case Type::Dictionary: {
      Json object = Json::object();
      // Indexing an ordered object appends a new key at the end, so the members keep the
      // dictionary's own iteration order.
      for (const auto& [key, element] : *value.asDictionary()) object[key] = fromValue(element);
      return object;
    }
  }
  return nullptr;
}

std::string dateText(vorne::Date date, int fractionDigits) {
  using namespace std::chrono;
  const auto wholeSeconds = floor<seconds>(date);
  // floor() keeps this remainder non-negative before 1970: -0.75 s splits into second -1 and
  // 250000000 ns.
  const auto nanos = duration_cast<nanoseconds>(date - wholeSeconds).count();
  const std::time_t time = system_clock::to_time_t(wholeSeconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string result(text, static_cast<std::size_t>(length));
  if (fractionDigits > 0) {
    if (fractionDigits > 9) fractionDigits = 9;
    char fraction[16];
    // Padding to nine digits makes a prefix a correct fraction: 5 ms is "005000000", and three
    // digits give "005".
    std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
    result += '.';
    result.append(fraction, static_cast<std::size_t>(fractionDigits));
  }
  result += 'Z';
  return result;
}

std::string base64(const vorne::Data& data) {
  // Every started group of three bytes takes four characters, so 4 bytes need 8. The extra one
  // holds the terminating NUL that EVP_EncodeBlock writes, and the resize below drops it.
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                     static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace vorne::json
