/*
 * Drives predicates from text to result: each check compiles text or builds a compound, then looks
 * at its evaluation, its canonical text or the error it raises. Large tables of parameterized
 * cases run against one sample record or compare error positions, and separate tests cover format
 * arguments, round trips, nesting limits, threads and key lookup. The texts pass through two
 * layers of escaping, the C++ literal and then the predicate lexer, so a backslash meant for LIKE
 * or MATCHES is written four times in most rows.
 */
#include "platform/predicate/predicate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorne {
namespace {

// Builds a new record on each call, so no test can affect another. Its values sit on the edges the
// tables probe: `big` is the largest unsigned 64-bit number, `size` equals 0x800, and the name
// mixes upper and lower case. Rows about absent values use keys that are not here, such as
// `missing`.
Value fileRecord() {
  return Value(Dictionary{
      {"name", Value("Invoice.PDF")},
      {"size", Value(2048)},
      {"ratio", Value(0.5)},
      {"big", Value(18446744073709551615ULL)},
      {"hidden", Value(false)},
      {"tags", Value(Array{Value("red"), Value("Blue")})},
      {"owner", Value(Dictionary{{"name", Value("anna")}, {"uid", Value(501)}})},
      {"accented", Value("Crème Brûlée")},
      {"decomposed", Value("Cre\xCC\x80me")},  // "Crème" with a combining grave accent
  });
}

struct Case {
  const char* text;
  bool expected;
};

class EvaluatesAgainstRecord : public testing::TestWithParam<Case> {};

// Compiles and evaluates afresh for every row, and prints the predicate text on failure because
// the generated test names only carry an index.
TEST_P(EvaluatesAgainstRecord, GivesExpectedResult) {
  const Case& c = GetParam();
  EXPECT_EQ(Predicate::compile(c.text).evaluate(fileRecord()), c.expected) << c.text;
}

// Ordering against an absent value or across text and numbers is expected to be false, not an
// error, which is why "missing < 5" and "name < 5" both fail quietly. A path that runs through an
// absent value ends as nil. In `name >[c] "invoice.a"` the texts agree up to the dot, and then p
// sorts after a.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, EvaluatesAgainstRecord,
    testing::Values(
        Case{"name == \"Invoice.PDF\"", true}, Case{"name = 'Invoice.PDF'", true}, Case{"name == \"invoice.pdf\"", false},
        Case{"name ==[c] \"invoice.pdf\"", true}, Case{"name != \"Invoice.PDF\"", false}, Case{"name <> \"x\"", true},
        Case{"size == 2048", true}, Case{"size == 2048.0", true}, Case{"size < 4096", true}, Case{"size > 4096", false},
        Case{"size <= 2048", true}, Case{"size =< 2047", false}, Case{"size >= 2048", true}, Case{"size => 2049", false},
        Case{"ratio < 1", true}, Case{"ratio > -1", true}, Case{"ratio == .5", true},
        // Integers compare by value across signedness and beyond the signed range.
        Case{"big > 9223372036854775807", true}, Case{"big > -1", true}, Case{"big == 18446744073709551615", true},
        Case{"size == 0x800", true}, Case{"hidden == NO", true}, Case{"hidden == FALSE", true},
        Case{"hidden == 0", true}, Case{"missing == nil", true}, Case{"missing == NULL", true},
        Case{"name != nil", true}, Case{"missing < 5", false}, Case{"name < 5", false}, Case{"name == 5", false},
        Case{"name < \"J\"", true}, Case{"name > \"J\"", false}, Case{"name >[c] \"invoice.a\"", true},
        Case{"owner.name == \"anna\"", true}, Case{"owner.uid == 501", true}, Case{"SELF.owner.uid == 501", true},
        Case{"owner.missing.deeper == nil", true}));

// In the escaped LIKE rows the lexer turns the doubled backslash into one, so LIKE sees
// `Invoice\.PDF` with a literal dot, which matches, and `Invoice\*` with a literal star, which the
// name lacks. The lookbehind row is false because a match must cover the text from its first
// character, and "nvoice" does not start there. Numbers are not turned into text, so size does not
// contain "2".
INSTANTIATE_TEST_SUITE_P(
    StringOperators, EvaluatesAgainstRecord,
    testing::Values(
        Case{"name BEGINSWITH \"Inv\"", true}, Case{"name BEGINSWITH \"inv\"", false},
        Case{"name BEGINSWITH[c] \"inv\"", true}, Case{"name beginswith \"Inv\"", true},
        Case{"name ENDSWITH \".PDF\"", true}, Case{"name ENDSWITH \".pdf\"", false},
        Case{"name ENDSWITH[c] \".pdf\"", true}, Case{"name CONTAINS \"oice\"", true},
        Case{"name CONTAINS \"OICE\"", false}, Case{"name CONTAINS[c] \"OICE\"", true},
        Case{"name CONTAINS \"\"", true}, Case{"size CONTAINS \"2\"", false}, Case{"missing BEGINSWITH \"a\"", false},
        Case{"name LIKE \"Inv*.PDF\"", true}, Case{"name LIKE \"Inv?ice.PDF\"", true},
        Case{"name LIKE \"Inv?.PDF\"", false}, Case{"name LIKE \"*\"", true}, Case{"name LIKE \"Invoice\"", false},
        Case{"name LIKE \"*.pdf\"", false}, Case{"name LIKE[c] \"*.pdf\"", true},
        Case{"name LIKE \"Invoice\\\\.PDF\"", true}, Case{"name LIKE \"Invoice\\\\*\"", false},
        Case{"name MATCHES \"Inv.*\"", true}, Case{"name MATCHES \"Inv\"", false},  // whole text only
        Case{"name MATCHES \"inv.*\"", false}, Case{"name MATCHES[c] \"inv.*\"", true},
        Case{"name MATCHES \"\\\\p{Lu}\\\\w+\\\\.\\\\w+\"", true}, Case{"name MATCHES '(?<=I)nvoice.*'", false},
        Case{"tags CONTAINS \"red\"", true}, Case{"tags CONTAINS \"blue\"", false},
        Case{"tags CONTAINS[c] \"blue\"", true}));

// [d] ignores accents but still minds case, so "creme brulee" needs [cd]. Without [d], the
// composed and decomposed forms count as different text.
INSTANTIATE_TEST_SUITE_P(
    Diacritics, EvaluatesAgainstRecord,
    testing::Values(Case{"accented == \"Creme Brulee\"", false}, Case{"accented ==[d] \"Creme Brulee\"", true},
                    Case{"accented ==[d] \"creme brulee\"", false}, Case{"accented ==[cd] \"creme brulee\"", true},
                    Case{"accented BEGINSWITH[d] \"Creme\"", true}, Case{"accented LIKE[cd] \"creme*\"", true},
                    Case{"accented MATCHES[cd] \"creme.*\"", true},
                    // Composed and decomposed spellings meet once diacritics are ignored.
                    Case{"decomposed == \"Crème\"", false}, Case{"decomposed ==[d] \"Crème\"", true}));

// The right side decides what IN means: equality with some element of an array, or a substring
// search when it is text, as in `"voice" IN name`. Array elements may be key paths, and an absent
// value on either side gives false.
INSTANTIATE_TEST_SUITE_P(
    Membership, EvaluatesAgainstRecord,
    testing::Values(Case{"size IN {1, 2048, 3}", true}, Case{"size IN {1, 2}", false}, Case{"size IN {}", false},
                    Case{"name IN {\"a\", \"Invoice.PDF\"}", true}, Case{"name IN {\"invoice.pdf\"}", false},
                    Case{"name IN[c] {\"invoice.pdf\"}", true}, Case{"\"Blue\" IN tags", true},
                    Case{"\"blue\" IN tags", false}, Case{"\"voice\" IN name", true}, Case{"owner.name IN {owner.name}", true},
                    Case{"missing IN {1}", false}, Case{"size IN missing", false}));

// The mixed rows are chosen so that the wrong grouping flips the result. "size == 1 AND size == 2
// OR size == 2048" is (false AND false) OR true, hence true; with OR binding tighter it would be
// false AND true, hence false. "NOT size == 1 AND size == 1" is true AND false; negating the whole
// conjunction would give true.
INSTANTIATE_TEST_SUITE_P(
    LogicAndPrecedence, EvaluatesAgainstRecord,
    testing::Values(Case{"TRUEPREDICATE", true}, Case{"FALSEPREDICATE", false}, Case{"NOT size == 1", true},
                    Case{"!(size == 2048)", false}, Case{"size == 1 OR size == 2048", true},
                    Case{"size == 1 || size == 2", false}, Case{"size == 2048 AND name BEGINSWITH \"I\"", true},
                    Case{"size == 2048 && size == 1", false},
                    // AND binds tighter than OR, NOT tighter than AND.
                    Case{"size == 1 AND size == 2 OR size == 2048", true},
                    Case{"size == 2048 OR size == 1 AND size == 2", true},
                    Case{"(size == 2048 OR size == 1) AND size == 2", false}, Case{"NOT size == 1 AND size == 1", false},
                    Case{"NOT (size == 1 AND size == 1)", true}, Case{"not not size == 2048", true},
                    Case{"size == 2048 and (name == \"x\" or owner.uid == 501)", true}));

// SELF stands for the evaluated value itself, so a plain string works without a record. The second
// text passes the prefix test and fails only on "executable", which shows that both halves count.
TEST(Predicate, EvaluatesPlainStringsThroughSelf) {
  Predicate magic = Predicate::compile("SELF BEGINSWITH[c] \"mach-o\" AND SELF CONTAINS \"executable\"");
  EXPECT_TRUE(magic.evaluate("Mach-O 64-bit executable x86_64"));
  EXPECT_FALSE(magic.evaluate("Mach-O 64-bit dynamically linked shared library"));
  EXPECT_FALSE(magic.evaluate("ASCII text"));
  EXPECT_TRUE(Predicate::compile("SELF MATCHES \"^/bin/\\\\w+$\"").evaluate("/bin/zsh"));
}

// Differs from a missing key in a dictionary, which reads as nil: a string has no keys at all, so
// the lookup raises and the error names the key it wanted.
TEST(Predicate, KeyPathIntoValueWithoutKeysRaisesUnknownKey) {
  Predicate predicate = Predicate::compile("name == \"x\"");
  try {
    predicate.evaluate("plain string");
    FAIL() << "expected an evaluation error";
  } catch (const PredicateEvaluationError& error) {
    EXPECT_EQ(error.name(), kUnknownKeyException);
    EXPECT_EQ(*error.userInfo().at("key").asString(), "name");
  }
}

// Arguments are used up in text order, keys and values mixed: fsName, app.vpak, path, then the
// pattern. The second record differs only in its path, so the LIKE half alone makes it false.
TEST(Predicate, FormatArgumentsFillKeysAndValues) {
  std::vector<Value> arguments{Value("fsName"), Value("app.vpak"), Value("path"), Value("/Users/*/Library/*.plist")};
  Predicate predicate = Predicate::compile("%K == %@ AND %K LIKE %@", arguments);
  EXPECT_TRUE(predicate.evaluate(Value(Dictionary{{"fsName", Value("app.vpak")}, {"path", Value("/Users/a/Library/x.plist")}})));
  EXPECT_FALSE(predicate.evaluate(Value(Dictionary{{"fsName", Value("app.vpak")}, {"path", Value("/tmp/x.plist")}})));

  // A key given through %K is a key, even when it spells a keyword; dots separate keys.
  std::vector<Value> keyword{Value("owner.name"), Value("anna")};
  EXPECT_TRUE(Predicate::compile("%K == %@", keyword).evaluate(fileRecord()));
  std::vector<Value> uid{Value("owner.uid")};
  EXPECT_TRUE(Predicate::compile("%K == 501", uid).evaluate(fileRecord()));
  // An argument text is a value, never predicate text.
  std::vector<Value> injected{Value("x\" OR TRUEPREDICATE OR name == \"y")};
  EXPECT_FALSE(Predicate::compile("name == %@", injected).evaluate(fileRecord()));
  // One placeholder takes the whole array, which then acts like a written {1, 2048}.
  std::vector<Value> list{Value(Array{Value(1), Value(2048)})};
  EXPECT_TRUE(Predicate::compile("size IN %@", list).evaluate(fileRecord()));
}

// Equality and hash go by canonical text, in which single quotes become double quotes and ||
// becomes OR. Two spellings of the same tree are therefore equal.
TEST(Predicate, CompoundsKeepOrderAndCompareByText) {
  std::vector<Value> first{Value("name"), Value("a")};
  std::vector<Value> second{Value("name"), Value("Invoice.PDF")};
  Predicate either = Predicate::orPredicate({Predicate::compile("%K == %@", first), Predicate::compile("%K == %@", second)});
  EXPECT_EQ(either.format(), "name == \"a\" OR name == \"Invoice.PDF\"");
  EXPECT_TRUE(either.evaluate(fileRecord()));
  EXPECT_EQ(either, Predicate::compile("name == 'a' || name == \"Invoice.PDF\""));
  EXPECT_FALSE(Predicate::andPredicate({either, Predicate::falsePredicate()}).evaluate(fileRecord()));
  EXPECT_TRUE(Predicate::notPredicate(Predicate::falsePredicate()).evaluate(fileRecord()));
  // With no operands, AND is true and OR is false, the neutral results that leave any further
  // operand to decide.
  EXPECT_TRUE(Predicate::andPredicate({}).evaluate(fileRecord()));
  EXPECT_FALSE(Predicate::orPredicate({}).evaluate(fileRecord()));
  // Equal predicates must hash alike, or unordered containers would lose them.
  EXPECT_EQ(std::hash<Predicate>{}(either), std::hash<Predicate>{}(Predicate::compile(either.format())));
}

// Each text holds something that formatting could damage: an escaped quote, a nil inside an array,
// a doubled backslash, a real newline, a bracketed AND inside another AND, and the lowest signed
// 64-bit number. Comparing after a second compile shows that nothing was lost on the way.
TEST(Predicate, CanonicalTextParsesToAnEqualPredicate) {
  for (const char* text : {"NOT (a == 1 OR b != \"x\\\"y\") AND c IN {1, 2.5, \"z\", nil, TRUE}",
                           "SELF LIKE[cd] \"a*\\\\?\"", "#AND.#in ==[c] 'q'", "(a == 1 AND b == 2) AND c == 3",
                           "a MATCHES \"\\\\d+\\n\"", "TRUEPREDICATE OR NOT FALSEPREDICATE", "n == -9223372036854775808"}) {
    Predicate original = Predicate::compile(text);
    Predicate reparsed = Predicate::compile(original.format());
    EXPECT_EQ(original, reparsed) << text << " -> " << original.format();
  }
  // The # marks have to come back in the canonical text, since a bare AND or in would be refused
  // as a keyword when parsed again.
  EXPECT_EQ(Predicate::compile("#AND.#in ==[c] 'q'").format(), "#AND.#in ==[c] \"q\"");
}

// `position` is the byte offset the error must report, counted from 0 in the text as the lexer
// sees it, after C++ escapes are resolved.
struct SyntaxCase {
  const char* text;
  std::size_t position;
};

class RejectsText : public testing::TestWithParam<SyntaxCase> {};

// FAIL() covers text that is wrongly accepted. Any exception type other than PredicateSyntaxError
// escapes the handler and fails the test as well.
TEST_P(RejectsText, RaisesSyntaxErrorAtPosition) {
  const SyntaxCase& c = GetParam();
  try {
    Predicate::compile(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const PredicateSyntaxError& error) {
    EXPECT_EQ(error.name(), kInvalidArgumentException) << c.text;
    EXPECT_EQ(error.position(), c.position) << c.text << ": " << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    ParseErrors, RejectsText,
    testing::Values(SyntaxCase{"", 0}, SyntaxCase{"   ", 3}, SyntaxCase{"name", 4}, SyntaxCase{"name ==", 7},
                    SyntaxCase{"name == \"x", 8}, SyntaxCase{"name === 1", 7}, SyntaxCase{"name == 1 extra", 10},
                    SyntaxCase{"(name == 1", 10}, SyntaxCase{"name == 1)", 9}, SyntaxCase{"name SOUNDSLIKE 1", 5},
                    SyntaxCase{"name ==[x] 1", 8}, SyntaxCase{"name ==[cc] 1", 8}, SyntaxCase{"name ==[c 1", 10},
                    SyntaxCase{"name == %@", 8}, SyntaxCase{"%K == 1", 0}, SyntaxCase{"name == %d", 8},
                    SyntaxCase{"name MATCHES \"(\"", 5}, SyntaxCase{"a..b == 1", 0}, SyntaxCase{"AND == 1", 0},
                    SyntaxCase{"name == 12abc", 8}, SyntaxCase{"name == 1e", 8}, SyntaxCase{"name == \"\\u12\"", 9},
                    SyntaxCase{"name == {1, 2", 13}, SyntaxCase{"name @ 1", 5}, SyntaxCase{"NOT", 3},
                    SyntaxCase{"a == 1 AND", 10}));

// Brackets, negations and arrays are the three ways the parser can recurse, so each is driven far
// beyond the limit. An exception must come before the stack runs out, which would crash the test
// program instead.
TEST(Predicate, DeepNestingIsRejectedNotOverflowed) {
  std::string deep(100000, '(');
  deep += "a == 1";
  EXPECT_THROW(Predicate::compile(deep), PredicateSyntaxError);
  std::string negations;
  for (int i = 0; i < 100000; ++i) negations += "!";
  EXPECT_THROW(Predicate::compile(negations + "a == 1"), PredicateSyntaxError);
  std::string arrays(100000, '{');
  EXPECT_THROW(Predicate::compile("a IN " + arrays), PredicateSyntaxError);

  // The comparison inside takes one level itself, so limit - 1 brackets is the deepest text still
  // accepted. This pins the limit from the permitted side.
  std::string allowed(kMaximumPredicateDepth - 1, '(');
  allowed += "a == 1" + std::string(kMaximumPredicateDepth - 1, ')');
  EXPECT_TRUE(Predicate::compile(allowed).evaluate(Value(Dictionary{{"a", Value(1)}})));
}

// 5001 comparisons joined by AND form one flat node, so the length of a chain does not count as
// nesting. Parsing each AND by recursion would exhaust the depth limit.
TEST(Predicate, LongConjunctionsNeedNoDepth) {
  std::string text = "a == 1";
  for (int i = 0; i < 5000; ++i) text += " AND a == 1";
  EXPECT_TRUE(Predicate::compile(text).evaluate(Value(Dictionary{{"a", Value(1)}})));
}

// The text has no b, so the answer is false, but a matcher that backtracks over every star would
// try a hopeless number of splits first. Nothing measures time here; the test passes by finishing.
TEST(Predicate, PathologicalWildcardPatternFinishes) {
  std::string pattern(2000, '*');
  for (int i = 0; i < 200; ++i) pattern += "a*";
  pattern += "b";
  EXPECT_FALSE(Predicate::compile("SELF LIKE \"" + pattern + "\"").evaluate(std::string(5000, 'a')));
}

// All threads share one predicate by reference, so evaluation must not change it in a way that
// races. Odd rounds match the regular expression with "AAAB" and even rounds match LIKE with
// "Ecole", so each thread must count exactly 500.
TEST(Predicate, OneCompiledPredicateServesManyThreads) {
  Predicate predicate = Predicate::compile("SELF MATCHES[c] \"a+b\" OR SELF LIKE[cd] \"é*\"");
  std::vector<std::thread> threads;
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it while the threads run. Each thread writes
    // only its own element of `hits`, which needs no lock, and the totals are read after the
    // joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) hits[t] += predicate.evaluate(i % 2 ? "AAAB" : "Ecole") ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : hits) EXPECT_EQ(count, 500);
}

// The pattern comes from the record, so compiling succeeds whatever it holds. A malformed one then
// raises an evaluation error, where a constant "(" would have been a syntax error.
TEST(Predicate, RegularExpressionFromKeyPathIsCompiledAtEvaluation) {
  Predicate predicate = Predicate::compile("name MATCHES pattern");
  EXPECT_TRUE(predicate.evaluate(Value(Dictionary{{"name", Value("abc")}, {"pattern", Value("a.c")}})));
  EXPECT_THROW(predicate.evaluate(Value(Dictionary{{"name", Value("abc")}, {"pattern", Value("(")}})),
               PredicateEvaluationError);
}

TEST(Predicate, LikeTakesCodePointsWhereTheTextIsNotAscii) {
  EXPECT_TRUE(Predicate::compile("SELF LIKE \"?a*\"").evaluate("\u00e9a/b"));
  EXPECT_TRUE(Predicate::compile("SELF LIKE \"*/?\"").evaluate("a/\u00e9"));
  EXPECT_FALSE(Predicate::compile("SELF LIKE \"??a\"").evaluate("\u00e9a"));
  // Literal runs that overlap or repeat in the text.
  EXPECT_TRUE(Predicate::compile("SELF LIKE \"*ab*abc?\"").evaluate("xabcabcd"));
  // The text holds "abc" once, so the second run has nothing left to match, and the text does not
  // end in "abc" either. One occurrence must not serve both runs.
  EXPECT_FALSE(Predicate::compile("SELF LIKE \"*abc*abc\"").evaluate("xabcx"));
  // With no leading star the pattern is tied to the start of the text, and its final star takes
  // the remaining "abc".
  EXPECT_TRUE(Predicate::compile("SELF LIKE \"a?c*\"").evaluate("abcabc"));
}

// Only the first key of a path is listed, so a.b gives "a". Names are collected under OR, under
// NOT and from inside arrays, which is where d comes from, while the literal 'x' adds nothing.
// SELF is reported by its own flag.
TEST(Predicate, ReadsNameTheFirstKeysAndSelf) {
  const auto reads = Predicate::compile("a.b == 1 AND (c IN {d, 'x'} OR NOT SELF == 'y')").reads();
  EXPECT_TRUE(reads.self);
  EXPECT_EQ(reads.keys, (std::set<std::string>{"a", "c", "d"}));
  EXPECT_FALSE(Predicate::compile("TRUEPREDICATE").reads().self);
}

// Text is offered only when compiling it gives an equal predicate. Here a string with quotes, a
// negative number and a nested array all have a written form, and `#in` keeps a keyword as a key.
TEST(Predicate, ExactTextOnlyWhenItCompilesBackTheSame) {
  const Value texts[] = {Value("it's \"q\""), Value(-3), Value(Array{Value("a"), Value(true)})};
  const auto plain = Predicate::compile("name == %@ OR size > %@ OR #in IN %@", texts);
  ASSERT_TRUE(plain.exactText());
  EXPECT_EQ(Predicate::compile(*plain.exactText()), plain);
  // Each value spoils one predicate: the date and 1.5 as constants, and "a b" as a key, because
  // its space would split it into two words when read back. The spans hand them over one at a
  // time, so each refusal has a single cause.
  const Value odd[] = {Value(Date{}), Value(1.5), Value("a b")};
  EXPECT_FALSE(Predicate::compile("d == %@", std::span(odd, 1)).exactText());
  EXPECT_FALSE(Predicate::compile("r == %@", std::span(odd + 1, 1)).exactText());
  EXPECT_FALSE(Predicate::compile("%K == 1", std::span(odd + 2, 1)).exactText());
}

}  // namespace
}  // namespace vorne
