// What each case of Value accepts and refuses, and when two values are equal.

#include "dsl/value/value.h"

#include <gtest/gtest.h>

#include <string>

namespace valdrin::dsl {
namespace {

// One row of the table: value.matches(subject) must give expected. The name is printed when the
// row fails, so keep it distinct.
struct MatchCase {
  const char* name;
  Value value;
  vorne::Value subject;
  bool expected;
};

// "é" composed (U+00E9) and decomposed ("e" + U+0301).
const std::string kComposedE = "\xC3\xA9";
// Three bytes against the two of kComposedE, so a plain byte comparison of the two would fail.
// Rows that mix them pass only if both sides are normalised.
const std::string kDecomposedE = "e\xCC\x81";

// Runs each row through matches on a fresh value. Many rows stand beside a near miss that differs
// in one respect, such as case, accent or the subject's type. For "(ab)c\1", "xabcab" holds
// "abcab" from offset 1, while in "xabcba" the "c" is followed by "ba", so the back-reference
// fails. In the group with "[" and "b", the first expression does not compile and must not keep
// the second from matching. Empty groups match nothing, whereas an empty pattern matches any text.
TEST(ValueTest, MatchesTable) {
  const vorne::Value list(vorne::Array{vorne::Value("a")});
  const vorne::Value dictionary(vorne::Dictionary{{"k", vorne::Value(1)}});
  // clang-format off
  const MatchCase cases[] = {
    // Wildcard takes a subject of any type.
    {"wildcard text", Value::Wildcard(), vorne::Value("x"), true},
    {"wildcard number", Value::Wildcard(), vorne::Value(5), true},
    {"wildcard flag", Value::Wildcard(), vorne::Value(false), true},
    {"wildcard list", Value::Wildcard(), list, true},
    {"wildcard dictionary", Value::Wildcard(), dictionary, true},
    {"wildcard null", Value::Wildcard(), vorne::Value(), true},
    // Patterns: unanchored, case-sensitive, ICU syntax.
    {"pattern inside", Value::Pattern("abc"), vorne::Value("xxabcxx"), true},
    {"pattern anchored", Value::Pattern("^abc$"), vorne::Value("xabc"), false},
    {"pattern case", Value::Pattern("ABC"), vorne::Value("abc"), false},
    {"pattern back-reference", Value::Pattern("(ab)c\\1"), vorne::Value("xabcab"), true},
    {"pattern back-reference miss", Value::Pattern("(ab)c\\1"), vorne::Value("xabcba"), false},
    {"pattern look-behind", Value::Pattern("(?<=/tmp/)x"), vorne::Value("/tmp/x"), true},
    {"pattern invalid", Value::Pattern("(unclosed"), vorne::Value("(unclosed"), false},
    {"pattern empty matches any text", Value::Pattern(""), vorne::Value("x"), true},
    {"pattern on number", Value::Pattern("5"), vorne::Value(5), false},
    {"pattern group second", Value::PatternGroup({"^no", "yes$"}), vorne::Value("say yes"), true},
    {"pattern group invalid then valid", Value::PatternGroup({"[", "b"}), vorne::Value("abc"), true},
    {"pattern group none", Value::PatternGroup({"^no", "nope"}), vorne::Value("yes"), false},
    {"pattern group empty", Value::PatternGroup({}), vorne::Value("x"), false},
    // Exact text: canonical equivalence, case-sensitive.
    {"string equal", Value::String("Launch"), vorne::Value("Launch"), true},
    {"string case", Value::String("launch"), vorne::Value("Launch"), false},
    {"string composed vs decomposed", Value::String(kComposedE), vorne::Value(kDecomposedE), true},
    {"string accent differs", Value::String("e"), vorne::Value(kComposedE), false},
    {"string vs integer", Value::String("5"), vorne::Value(5), false},
    {"string group member", Value::StringGroup({"a", "b"}), vorne::Value("b"), true},
    {"string group twice", Value::StringGroup({"b", "b"}), vorne::Value("b"), true},
    {"string group decomposed member", Value::StringGroup({"x", kDecomposedE}), vorne::Value(kComposedE), true},
    {"string group none", Value::StringGroup({"a"}), vorne::Value("c"), false},
    {"string group empty", Value::StringGroup({}), vorne::Value(""), false},
    // Numbers and flags: the subject's type decides, nothing is parsed.
    {"int equal", Value::Int(5), vorne::Value(5), true},
    {"int unsigned storage", Value::Int(5), vorne::Value(5u), true},
    {"int other", Value::Int(5), vorne::Value(6), false},
    {"int vs text", Value::Int(5), vorne::Value("5"), false},
    {"int vs flag", Value::Int(1), vorne::Value(true), false},
    {"int vs real", Value::Int(5), vorne::Value(5.0), false},
    {"int group member", Value::IntGroup({1, 8080}), vorne::Value(8080), true},
    {"int group digits text", Value::IntGroup({8080}), vorne::Value("8080"), false},
    {"int group empty", Value::IntGroup({}), vorne::Value(0), false},
    {"bool equal", Value::Bool(true), vorne::Value(true), true},
    {"bool other", Value::Bool(true), vorne::Value(false), false},
    {"bool vs number", Value::Bool(true), vorne::Value(1), false},
    {"bool vs text", Value::Bool(true), vorne::Value("true"), false},
    // Prefix and suffix: case-sensitive, canonically equivalent.
    {"prefix", Value::StringPrefix("/Library/"), vorne::Value("/Library/Agent"), true},
    {"prefix case", Value::StringPrefix("/library/"), vorne::Value("/Library/Agent"), false},
    {"prefix decomposed", Value::StringPrefix("caf" + kDecomposedE), vorne::Value("caf" + kComposedE + "s"), true},
    {"prefix splits a character", Value::StringPrefix("cafe"), vorne::Value("caf" + kDecomposedE), false},
    {"suffix", Value::StringSuffix("/bash"), vorne::Value("/bin/bash"), true},
    {"suffix case", Value::StringSuffix("/BASH"), vorne::Value("/bin/bash"), false},
    {"suffix composed", Value::StringSuffix(kComposedE), vorne::Value("caf" + kDecomposedE), true},
    {"suffix on list", Value::StringSuffix("a"), list, false},
    // Contains: case and accents ignored.
    {"contains accents and case", Value::StringContains("resume"), vorne::Value("My R" + kComposedE + "sum" + kComposedE), true},
    {"contains upper payload", Value::StringContains("/TMP/"), vorne::Value("/private/tmp/x"), true},
    {"contains missing", Value::StringContains("mitmproxy"), vorne::Value("/Users/a/.proxy"), false},
    {"contains empty payload", Value::StringContains(""), vorne::Value("abc"), false},
    {"contains on number", Value::StringContains("1"), vorne::Value(1), false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // EXPECT and not ASSERT, so that one failing row does not hide the rows after it.
    EXPECT_EQ(c.value.matches(c.subject), c.expected) << c.name;
  }
}

// A subject that is not valid UTF-8 must still give an ordinary answer from each kind of text
// comparison: regular expression, exact text and collator search.
TEST(ValueTest, InvalidUtf8SubjectIsNoFailure) {
  // 0xFF and 0xFE occur nowhere in UTF-8, so the conversion puts U+FFFD in their place. The
  // literal is split before "c" because "c" is a hex digit and would otherwise be read as part of
  // the escape \xFE.
  const vorne::Value broken(std::string("ab\xFF\xFE" "c"));
  // The text before the broken bytes is still there to be found.
  EXPECT_TRUE(Value::Pattern("ab").matches(broken));
  // The broken bytes are replaced and not dropped; if they were dropped, the subject would become
  // "abc" and match.
  EXPECT_FALSE(Value::String("abc").matches(broken));
  // The search also gets past the replaced bytes to the "c" behind them.
  EXPECT_TRUE(Value::StringContains("c").matches(broken));
}

// Equality asks for the same case first, then for equal payloads. The rows therefore include the
// same payload under two cases, such as the pattern "a" and the string "a", and two empty groups
// of different kinds, which hold identical empty lists and differ by case alone. Group order and
// length count, although matching itself does not depend on the order of a group.
TEST(ValueTest, Equality) {
  struct EqualityCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  // clang-format off
  const EqualityCase cases[] = {
    {"same pattern", Value::Pattern("a+"), Value::Pattern("a+"), true},
    {"pattern vs string of same text", Value::Pattern("a"), Value::String("a"), false},
    {"canonically equal strings", Value::String(kComposedE), Value::String(kDecomposedE), true},
    {"strings of different case", Value::String("a"), Value::String("A"), false},
    {"pattern groups in another order", Value::PatternGroup({"a", "b"}), Value::PatternGroup({"b", "a"}), false},
    {"same pattern groups", Value::PatternGroup({"a", "b"}), Value::PatternGroup({"a", "b"}), true},
    {"string group length", Value::StringGroup({"a"}), Value::StringGroup({"a", "a"}), false},
    {"int groups", Value::IntGroup({1, 2}), Value::IntGroup({1, 2}), true},
    {"ints", Value::Int(1), Value::Int(2), false},
    {"bools", Value::Bool(true), Value::Bool(false), false},
    {"wildcards", Value::Wildcard(), Value::Wildcard(), true},
    {"prefix vs suffix", Value::StringPrefix("a"), Value::StringSuffix("a"), false},
    {"empty groups of two kinds", Value::StringGroup({}), Value::IntGroup({}), false},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    // The operands are swapped to show that the order of the two sides does not change the answer.
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

// A copy shares the compiled expressions with its original through a pointer, so it has to match
// without compiling anything again.
TEST(ValueTest, CopiesMatchAlike) {
  // After C++ unescaping the second expression is "\.command$": a literal dot and an anchor at the
  // end.
  const Value original = Value::PatternGroup({"^/tmp/", "\\.command$"});
  const Value copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // This compares case and payload only and would pass even if the compiled expressions had been
  // lost, hence the match below.
  EXPECT_TRUE(copy == original);
  // The path does not begin with "/tmp/", so the first expression fails and the second must
  // decide. That shows the whole list of compiled expressions came along with the copy, not just
  // its first entry.
  EXPECT_TRUE(copy.matches(vorne::Value("/x/Install.command")));
}

}  // namespace
}  // namespace valdrin::dsl
