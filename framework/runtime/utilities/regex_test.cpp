/*
 * Checks the regex helpers with tables of text, pattern, options and expected result, each run by
 * one loop. The tests of the mask-driven helpers pin down where a search stops and where the next
 * one starts. The tests of the options-driven helper show its two differences: empty matches are
 * kept, and a pattern that does not compile throws.
 */
#include "framework/runtime/utilities/regex.h"

#include <gtest/gtest.h>

namespace valdrin {
namespace {

using namespace compare_options;

TEST(RegexMatch, MatchesAnywhereWithTheMaskOptions) {
  // The look-behind row can match because the search starts at 0 and so sees the folder before the
  // name. The accented row needs the two bytes of the last letter decoded as one character.
  const struct {
    const char* text;
    const char* pattern;
    StringCompareOptions mask;
    bool matches;
  } cases[] = {
      {"abcabc", "b", 0, true},
      {"abcabc", "B", 0, false},
      {"abcabc", "B", caseInsensitive, true},
      {"abcabc", "b", anchored, false},
      {"abcabc", "ab", anchored, true},
      {"abc", "x*", 0, true},  // an empty match counts
      {"abc", "(", 0, false},  // does not compile: no match
      {"/Users/x/Library", R"((?<=/Users/)\w+)", 0, true},
      {"caf\xC3\xA9", R"(\p{L}+$)", 0, true},
      {"a.b", "a.b", literal, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regexMatch(c.text, c.pattern, c.mask), c.matches) << c.text << " ~ " << c.pattern;
  }
}

TEST(RegexMatches, SuccessiveMatchesStopAtTheFirstEmptyOne) {
  // Anchored applies to every search start, so "abcabc" gives a second match at 3. In the emoji
  // row each emoji takes two UTF-16 units, which puts the letters at 2 and 5; its literal is split
  // so that the "a" is not read as part of the hex escape.
  const struct {
    const char* text;
    const char* pattern;
    StringCompareOptions mask;
    std::vector<std::string> matches;
  } cases[] = {
      {"abcabc", "b", 0, {"b", "b"}},
      {"abcabc", "x*", 0, {}},          // first match is empty
      {"aab", "a*", 0, {"aa"}},         // then an empty match at b stops it
      {"", "a", 0, {}},
      {"abcabc", "abc", anchored, {"abc", "abc"}},
      {"xabc", "abc", anchored, {}},
      {"AbAB", "ab", caseInsensitive, {"Ab", "AB"}},
      {"\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80" "a", "a", 0, {"a", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regexMatches(c.text, c.pattern, c.mask), c.matches) << c.text << " ~ " << c.pattern;
  }
}

TEST(RegexEdits, RemoveReplaceAndPrependNeverSearchInsertedText) {
  enum class Edit { Remove, Replace, Prepend };
  // In the "abab" row the first "b" is at 1, so inserting "x" gives "axbab" and the search goes on
  // at 3. It finds the next "b" at 4, and the result is "axbaxb".
  const struct {
    Edit edit;
    const char* text;
    const char* pattern;
    const char* with;
    const char* result;
  } cases[] = {
      {Edit::Replace, "aaa", "a", "aa", "aaaaaa"},  // terminates: inserted text is not searched
      {Edit::Replace, "abcabc", "b", "", "acac"},
      {Edit::Replace, "abc", "x*", "y", "abc"},   // empty match: nothing changes
      {Edit::Replace, "aXbX", "x", "-", "aXbX"},
      {Edit::Replace, "aa", "^a", "b", "bb"},     // each search start counts as the start of the text
      {Edit::Prepend, "abab", "b", "x", "axbaxb"},
      {Edit::Prepend, "bb", "b", "b", "bbbb"},
      {Edit::Remove, "abcabc", "b", "", "acac"},
      {Edit::Remove, "aaab", "a", "", "b"},       // the next search starts where the text was removed
      {Edit::Remove, "abc", "z", "", "abc"},
      {Edit::Remove, "ab", "(", "", "ab"},        // does not compile: unchanged
  };
  for (const auto& c : cases) {
    // The helpers edit in place, so each row works on its own copy.
    std::string text = c.text;
    switch (c.edit) {
      // Removal takes no replacement text, so the "with" column is not used for it.
      case Edit::Remove: regexRemove(text, c.pattern, 0); break;
      case Edit::Replace: regexReplace(text, c.pattern, 0, c.with); break;
      case Edit::Prepend: regexPrepend(text, c.pattern, 0, c.with); break;
    }
    EXPECT_EQ(text, c.result) << c.text << " ~ " << c.pattern;
  }
}

TEST(NSRegexMatches, AllMatchesWithTheRegexOptions) {
  using namespace regex_options;
  // Both option namespaces are visible here and both define caseInsensitive, so that name must be
  // qualified. Without anchorsMatchLines, "^" matches only at the start of the text and "$" only
  // at its end or before a final line break, so the two-line row finds nothing.
  const struct {
    const char* text;
    const char* pattern;
    RegexOptions options;
    std::vector<std::string> matches;
  } cases[] = {
      {"/bin/sh\n/bin/zsh\n/usr/local/bin/fish\n", R"(^/bin/\w+$)", anchorsMatchLines | dotMatchesLineSeparators,
       {"/bin/sh", "/bin/zsh"}},
      {"/bin/sh\n/bin/zsh\n", R"(^/bin/\w+$)", 0, {}},
      {"aAa", "a", regex_options::caseInsensitive, {"a", "A", "a"}},
      {"a.b.c", ".", ignoreMetacharacters, {".", "."}},
      {"a\nb", "a.b", dotMatchesLineSeparators, {"a\nb"}},
      {"abc", "x*", 0, {"", "", "", ""}},  // all matches, empty ones included
      {"a b", "a # letter\n\\s b", allowCommentsAndWhitespace, {"a b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nsregexMatches(c.text, c.pattern, c.options), c.matches) << c.pattern;
  }
}

TEST(NSRegexMatches, CompileFailureIsThrown) {
  EXPECT_THROW(nsregexMatches("abc", "(unclosed", 0), RegexCompileError);
  try {
    nsregexMatches("abc", "[", 0);
  } catch (const RegexCompileError& error) {
    // ICU's success code is 0, so a failure must carry some other number.
    EXPECT_NE(error.code(), 0);
    // The message quotes the pattern, which is where this bracket comes from.
    EXPECT_NE(error.text().find("["), std::string::npos);
  }
}

}  // namespace
}  // namespace valdrin
