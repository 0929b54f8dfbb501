#pragma once
// Regular-expression helpers on strings, in ICU syntax (look-behind, Unicode
// classes). Positions are counted in UTF-16 units as the platform's strings
// count them; texts go in and come out as UTF-8. Each search of the mask-driven
// helpers covers the text from its search start to the end, and "^" and "\A"
// match at that start, as in the platform's ranged search.

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace valdrin {

// The platform's string-comparison option set (the `mask` of the helpers).
using StringCompareOptions = std::uint64_t;
namespace compare_options {
inline constexpr StringCompareOptions caseInsensitive = 1;
// Exact comparison of characters: regular-expression matching already
// compares characters exactly, so with a pattern this changes nothing.
inline constexpr StringCompareOptions literal = 2;
// The match must begin at the search start.
inline constexpr StringCompareOptions anchored = 8;
// Added by every helper below; the pattern is a regular expression.
inline constexpr StringCompareOptions regularExpression = 1024;
}  // namespace compare_options

// The platform's regular-expression options (values of its option set).
using RegexOptions = std::uint64_t;
namespace regex_options {
inline constexpr RegexOptions caseInsensitive = 1;
inline constexpr RegexOptions allowCommentsAndWhitespace = 2;
inline constexpr RegexOptions ignoreMetacharacters = 4;
inline constexpr RegexOptions dotMatchesLineSeparators = 8;
inline constexpr RegexOptions anchorsMatchLines = 16;
inline constexpr RegexOptions useUnixLineSeparators = 32;
inline constexpr RegexOptions useUnicodeWordBoundaries = 64;
}  // namespace regex_options

// A pattern that does not compile. The code is ICU's error number.
class RegexCompileError : public Error {
 public:
  RegexCompileError(std::int64_t code, const std::string& text)
      : Error("com.orvel.ValdrinFramework.RegularExpression", code, text) {}
};

// True when the pattern matches anywhere in the text (an empty match counts).
// A pattern that does not compile matches nothing.
bool regexMatch(const std::string& text, const std::string& pattern, StringCompareOptions mask);

// Successive matches from the start, each search starting at the end of the
// previous match; stops at the first miss, at the first empty match, or at the
// end of the text.
std::vector<std::string> regexMatches(const std::string& text, const std::string& pattern,
                                      StringCompareOptions mask);

// Removes the first match from the search start, again and again; the next
// search starts where the removed text began. Same stopping rules.
void regexRemove(std::string& text, const std::string& pattern, StringCompareOptions mask);

// Replaces the first match from the search start with `replacement` (taken
// literally), again and again; the next search starts just after the inserted
// text, so a replacement is never searched again. Same stopping rules.
void regexReplace(std::string& text, const std::string& pattern, StringCompareOptions mask,
                  const std::string& replacement);

// Puts `prefix` before each match; the next search starts just after the
// matched text. Same stopping rules.
void regexPrepend(std::string& text, const std::string& pattern, StringCompareOptions mask,
                  const std::string& prefix);

// All non-overlapping matches over the whole text, in order. Throws
// RegexCompileError when the pattern does not compile.
std::vector<std::string> nsregexMatches(const std::string& text, const std::string& pattern,
                                        RegexOptions options);

}  // namespace valdrin
