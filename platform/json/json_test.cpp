/*
 * Pins the exact text the JSON writer produces, comparing whole strings so that a change in
 * escaping, number form or key order fails a test. The value conversion is tested through write()
 * as well, which shows both steps joined, while dates and Base64 are also tested on their own.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorne::json {
namespace {

using namespace std::chrono;

TEST(JsonWrite, FixesEscapingAndNumberForms) {
  struct Case {
    Json value;
    std::string text;
  };
  // The two 64-bit limits would lose digits if integers ever passed through a double. The pair 0.1
  // and 1.0 / 3.0 pins the shortest form that still reads back to the same number.
  const Case cases[] = {
      {"/Library/Orvel", R"("\/Library\/Orvel")"},
      {"quote \" backslash \\ tab \t", R"("quote \" backslash \\ tab \t")"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {0.1, "0.1"},
      {1.0, "1.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e300, "1e+300"},
      {true, "true"},
      {nullptr, "null"},
      {Json::array({1, "a/b", 2.5}), R"([1,"a\/b",2.5])"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.value), c.text) << c.text;
}

TEST(JsonWrite, KeepsTheCallersKeyOrder) {
  Json object = Json::object();
  object["zeta"] = 1;
  object["alpha"] = Json::object({{"y", 1}, {"b", 2}});
  object["mid"] = "x";
  EXPECT_EQ(write(object), R"({"zeta":1,"alpha":{"y":1,"b":2},"mid":"x"})");
}

TEST(JsonWrite, RefusesRealsWithoutJsonForm) {
  EXPECT_THROW(write(std::nan("")), EncodingError);
  // The infinity sits in an array inside an object, so this passes only if the check descends
  // through both kinds of container.
  EXPECT_THROW(write(Json::object({{"a", Json::array({std::numeric_limits<double>::infinity()})}})), EncodingError);
}

TEST(JsonWrite, ReplacesBytesThatAreNotUtf8) {
  // The literal is split after \xff because a hex escape would otherwise take the following "b" as
  // another digit.
  EXPECT_EQ(write(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

// The keys are given unsorted and expected sorted. The four data bytes encode to text containing a
// "/", which shows that Base64 text is escaped like any other string.
TEST(JsonFromValue, ConvertsEveryValueType) {
  const vorne::Date date = sys_days{2024y / 5 / 1} + 12h + 30min + 5s;
  vorne::Dictionary dictionary{
      {"b", vorne::Value(true)},
      {"a", vorne::Value(vorne::Array{vorne::Value(1), vorne::Value(2u), vorne::Value(0.5)})},
      {"date", vorne::Value(date)},
      {"data", vorne::Value(vorne::Data{'h', 'i', '!', 0xff})},
      {"none", vorne::Value()},
      {"text", vorne::Value("x/y")},
  };
  EXPECT_EQ(write(fromValue(vorne::Value(dictionary))),
            R"({"a":[1,2,0.5],"b":true,"data":"aGkh\/w==","date":"2024-05-01T12:30:05Z","none":null,"text":"x\/y"})");
}

TEST(JsonDates, WriteUtcWithOptionalFraction) {
  const vorne::Date date = sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 123456789ns;
  EXPECT_EQ(dateText(date), "2024-02-29T23:59:59Z");
  EXPECT_EQ(dateText(date, 3), "2024-02-29T23:59:59.123Z");
  EXPECT_EQ(dateText(date, 6), "2024-02-29T23:59:59.123456Z");
  // Before 1970 the fraction still counts forward from the whole second below.
  const vorne::Date early = sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 250ms;
  // This time is -0.75 s from the epoch; truncating toward zero instead of flooring would land in
  // 1970.
  EXPECT_EQ(dateText(early, 3), "1969-12-31T23:59:59.250Z");
}

TEST(JsonBase64, PadsLikeTheStandardAlphabet) {
  EXPECT_EQ(base64({}), "");
  EXPECT_EQ(base64({'f'}), "Zg==");
  EXPECT_EQ(base64({'f', 'o'}), "Zm8=");
  EXPECT_EQ(base64({'f', 'o', 'o'}), "Zm9v");
}

}  // namespace
}  // namespace vorne::json
