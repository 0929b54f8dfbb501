#pragma once
// How this system writes JSON, decided in one place: log lines, structured log
// records and event forms all go through write(), so escaping and number forms
// never differ between two writers.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/values/value.h"

namespace vorne::json {

// Objects keep their members in insertion order, so a caller that adds keys in
// a fixed order gets that order in the text.
using Json = nlohmann::ordered_json;

// A value that has no JSON form (a real that is not finite).
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compact text with no white space. "/" is written as "\/", as the platform's
// default encoder does. Integers stay integers; reals take the shortest form
// that reads back to the same number and keep a fractional part when whole
// ("1.0"), so a reader still sees a real. Bytes that are not UTF-8 become
// U+FFFD rather than failing the write. Throws EncodingError for NaN or infinity.
std::string write(const Json& value);

// A property-list value as JSON: dates as ISO-8601 UTC text (dateText), data
// as Base64 text, dictionaries with their keys in sorted order.
Json fromValue(const vorne::Value& value);

// ISO-8601 UTC text, "2024-05-01T12:30:00Z"; with fractionDigits 1 to 9 the
// seconds carry that many digits, cut (not rounded) so a time never moves later.
std::string dateText(vorne::Date date, int fractionDigits = 0);

// Standard Base64 with padding.
std::string base64(const vorne::Data& data);

}  // namespace vorne::json
