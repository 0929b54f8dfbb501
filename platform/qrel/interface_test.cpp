/*
 * Pins down the strict matching of wire values against declared types, the looser integer
 * conversion offered to senders, and the argument count check. The matching rules are a table of
 * type, value and expected answer, so a new rule needs just one more row.
 */
#include "platform/qrel/interface.h"

#include <gtest/gtest.h>

namespace vorne::qrel {
namespace {

struct TypeCase {
  const char* name;
  ArgumentType type;
  WireValue value;
  bool matches;
};

TEST(QrelArgumentType, MatchesOnlyItsOwnKind) {
  // The literal's suffix picks the stored type: Value(1u) is Unsigned and Value(1) is Integer, so
  // equal numbers still differ in kind.
  const std::vector<TypeCase> cases = {
      {"unsigned takes unsigned", ArgumentType::unsignedInteger(), Value(1u), true},
      {"unsigned refuses signed", ArgumentType::unsignedInteger(), Value(1), false},
      {"unsigned refuses string", ArgumentType::unsignedInteger(), Value("1"), false},
      {"signed refuses unsigned", ArgumentType::signedInteger(), Value(1u), false},
      {"uuid takes uuid", ArgumentType::uuid(), UuidBytes{}, true},
      {"uuid refuses 16 bytes of data", ArgumentType::uuid(), Value(Data(16, 0)), false},
      {"uuid refuses its string form", ArgumentType::uuid(), Value("00000000-0000-0000-0000-000000000000"), false},
      {"string refuses data", ArgumentType::string(), Value(Data{'a'}), false},
      {"dictionary refuses array", ArgumentType::dictionary(), Value(Array{}), false},
      {"dictionary refuses none", ArgumentType::dictionary(), Value(), false},
      {"dictionary or none takes none", ArgumentType::dictionary().orNone(), Value(), true},
      {"any takes a dictionary", ArgumentType::any(), Value(Dictionary{}), true},
      {"any refuses a uuid", ArgumentType::any(), UuidBytes{}, false},
      {"any refuses a callable", ArgumentType::any(), CallableReference{1}, false},
      {"callable takes a callable", ArgumentType::callable({ArgumentType::string()}), CallableReference{1}, true},
      {"callable refuses a string", ArgumentType::callable({}), Value("f"), false},
      {"bool refuses integer 1", ArgumentType::boolean(), Value(1), false},
      {"date takes date", ArgumentType::date(), Value(vorne::Date{}), true},
      {"real refuses integer", ArgumentType::real(), Value(1), false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as every row shares the one expectation below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type.matches(c.value), c.matches);
  }
}

TEST(QrelArgumentType, SenderConformsIntegersOfTheOtherSignedness) {
  auto conformed = ArgumentType::unsignedInteger().conform(Value(3));
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(conformed);
  // Checks the stored type, not just success: returning the signed 3 unchanged would fail the
  // receiver's strict match.
  EXPECT_EQ(std::get<Value>(*conformed).type(), Value::Type::Unsigned);
  EXPECT_FALSE(ArgumentType::unsignedInteger().conform(Value(-3)));
  // All 64 bits set is 18446744073709551615, above the largest signed value, 9223372036854775807,
  // so there is no signed form.
  EXPECT_FALSE(ArgumentType::signedInteger().conform(Value(~0ull)));
  // Conversion stays between the two integer kinds; a number is never turned into text.
  EXPECT_FALSE(ArgumentType::string().conform(Value(3)));
}

TEST(QrelInterface, ChecksArgumentCount) {
  Interface interface("P", {{"a:", {ArgumentType::string()}, std::nullopt}});
  const Method* method = interface.find("a:");
  ASSERT_NE(method, nullptr);
  EXPECT_TRUE(matchesAll(method->arguments, {Value("x")}));
  // Too few and too many values are both refused, even though "x" in the last call has the right
  // type.
  EXPECT_FALSE(matchesAll(method->arguments, {}));
  EXPECT_FALSE(matchesAll(method->arguments, {Value("x"), Value("y")}));
  // An unknown selector gives a null pointer, which callers must test before use.
  EXPECT_EQ(interface.find("b:"), nullptr);
}

}  // namespace
}  // namespace vorne::qrel
