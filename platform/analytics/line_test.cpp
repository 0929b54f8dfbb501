// The stored line of an event: value types kept, values at their limits, and
// texts that are no clean UTF-8 still give one well-formed JSON line.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/analytics/line.h"
#include "platform/json/json.h"

namespace vorne::analytics::internal {
namespace {

using vorne::json::Json;

// Encodes with a fixed time, pid and uid, and checks that the text holds no line break, since the
// stored file has one event per line. The keys left out are handed back only when asked for.
Json parsedLine(const vorne::Dictionary& payload, std::vector<std::string>* leftOut = nullptr) {
  const auto encoded = encodeEvent("com.orvel.test.event", payload, vorne::Date{}, 42, 501);
  EXPECT_EQ(encoded.line.find('\n'), std::string::npos);
  if (leftOut) *leftOut = encoded.leftOutKeys;
  return Json::parse(encoded.line);  // throws on a malformed line
}

// Compares the raw text, because the order of the header's fields is part of the check and a
// parsed object need not show it. The default date is the epoch, written with six decimals.
TEST(EventLine, CarriesNameTimeSenderAndPayloadInOrder) {
  const auto line = encodeEvent("e", {{"k", "v"}}, vorne::Date{}, 42, 501).line;
  EXPECT_EQ(line,
            R"({"time":"1970-01-01T00:00:00.000000Z","name":"e","pid":42,"uid":501,)"
            R"("payload":{"k":"v"},"types":{"k":"text"}})");
}

TEST(EventLine, ValuesKeepTheirTypeAtTheirLimits) {
  constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr double doubleMax = std::numeric_limits<double>::max();
  // The smallest positive double of all, below the normal range, where min() would give the
  // smallest normal one.
  constexpr double doubleMin = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* key;
    vorne::Value value;
    const char* type;
    Json expected;
  } cases[] = {
      {"smallest", vorne::Value(static_cast<long long>(int64Min)), "signed", Json(int64Min)},
      {"largestSigned", vorne::Value(static_cast<long long>(int64Max)), "signed", Json(int64Max)},
      {"largestUnsigned", vorne::Value(static_cast<unsigned long long>(uint64Max)), "unsigned", Json(uint64Max)},
      {"zeroUnsigned", vorne::Value(0u), "unsigned", Json(0u)},
      {"wholeDouble", vorne::Value(1.0), "double", Json(1.0)},
      {"largestDouble", vorne::Value(doubleMax), "double", Json(doubleMax)},
      {"tiniestDouble", vorne::Value(doubleMin), "double", Json(doubleMin)},
      {"yes", vorne::Value(true), "Boolean", Json(true)},
      {"emptyText", vorne::Value(""), "text", Json("")},
      {"emptyList", vorne::Value(vorne::Array{}), "list", Json::array()},
      {"list", vorne::Value(vorne::Array{"a", "b"}), "list", Json::array({"a", "b"})},
  };
  // All cases share one payload and so one line; their keys must differ or a later case would
  // replace an earlier one.
  vorne::Dictionary payload;
  for (const auto& c : cases) payload[c.key] = c.value;
  const Json line = parsedLine(payload);
  for (const auto& c : cases) {
    EXPECT_EQ(line["types"][c.key], c.type) << c.key;
    EXPECT_EQ(line["payload"][c.key], c.expected) << c.key;
    // A whole double still reads back as a double, not an integer.
    if (std::string(c.type) == "double") {
      EXPECT_TRUE(line["payload"][c.key].is_number_float()) << c.key;
    }
  }
}

TEST(EventLine, BadTextIsEscapedNeverCutMidCharacter) {
  // The length of 9 takes in the literal's closing zero byte after its eight characters. Another
  // zero byte and a letter follow, so text after a zero byte must survive too.
  const std::string controls = std::string("a\x01\nb\t\x7f\"\\", 9) + std::string(1, '\0') + "z";
  const std::string invalid = "ok\xC3(\xFF\xE2\x82";  // a cut two-byte form, a stray byte, a cut three-byte form
  const std::string fourBytes = "\xF0\x9F\x98\x80";   // one character of four bytes
  // With the four-byte character at its end the text is 4100 bytes long and must come back whole.
  std::string longName(4096, 'x');
  longName += fourBytes;
  // The invalid text appears as a value, as a key and inside a list, since all three must be
  // repaired alike.
  const Json line = parsedLine(
      {{"controls", controls}, {"invalid", invalid}, {"long", longName}, {invalid, "key"}, {"list", vorne::Array{invalid}}});
  EXPECT_EQ(line["payload"]["controls"], controls);
  // EF BF BD is the replacement character U+FFFD. C3 is replaced because "(" cannot continue it,
  // and "(" itself is kept; FF is replaced alone; the cut form E2 82 becomes one replacement, not
  // two.
  EXPECT_EQ(line["payload"]["invalid"], "ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(line["payload"]["long"], longName);
  EXPECT_EQ(line["payload"]["list"][0], line["payload"]["invalid"]);
  EXPECT_EQ(line["payload"]["ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"], "key");
}

// Covers both ways of being left out: a type with no form, such as a date, a dictionary or null,
// and a supported type with an unfit value, such as NaN or a mixed list.
TEST(EventLine, ValuesWithNoFormHereAreLeftOutAndNamed) {
  std::vector<std::string> leftOut;
  const Json line = parsedLine({{"kept", 1},
                                {"notANumber", std::numeric_limits<double>::quiet_NaN()},
                                {"infinite", std::numeric_limits<double>::infinity()},
                                {"mixedList", vorne::Array{"a", 1}},
                                {"date", vorne::Date{}},
                                {"null", nullptr},
                                {"dictionary", vorne::Dictionary{}}},
                               &leftOut);
  EXPECT_EQ(line["payload"], Json::parse(R"({"kept":1})"));
  // The names are expected in key order, not in the order the payload lists them above.
  EXPECT_EQ(leftOut, (std::vector<std::string>{"date", "dictionary", "infinite", "mixedList", "notANumber", "null"}));
}

}  // namespace
}  // namespace vorne::analytics::internal
