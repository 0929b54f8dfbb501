/*
 * Runs ICU regular expressions over UTF-8 strings by converting them to UTF-16, matching there and
 * converting the results back. The mask-driven functions compile their pattern once in a search
 * object and ask it for one match at a time from a moving start; the editing ones share a loop in
 * which a small callback changes the text and says where to go on. A pattern that does not compile
 * counts as no match for them. The options-driven function instead walks the whole text with a
 * single matcher and throws on such a pattern.
 */
#include "framework/runtime/utilities/regex.h"

#include <memory>
#include <optional>

#include <unicode/regex.h>
#include <unicode/utf16.h>

namespace valdrin {
namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// Bytes that are not valid UTF-8 become U+FFFD here, so converting back does not restore them.
icu::UnicodeString toUtf16(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

struct CompileFailure {
  UErrorCode code = U_ZERO_ERROR;
  std::string text;
};

// Returns null when the pattern does not compile. The reason is filled in only for a caller that
// passes a place for it.
std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern, std::uint32_t icuFlags,
                                           CompileFailure* failure = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toUtf16(pattern), icuFlags, where, status));
  if (U_FAILURE(status)) {
    if (failure != nullptr) {
      failure->code = status;
      failure->text = "The pattern \"" + pattern + "\" is invalid: " + u_errorName(status) +
                      " at offset " + std::to_string(where.offset);
    }
    return nullptr;
  }
  return compiled;
}

// A half-open span in UTF-16 units: the end is the first unit after the match.
struct Range {
  std::int32_t start;
  std::int32_t end;
  bool empty() const { return start == end; }
};

// One search of a mask-driven helper over text[from, end of text).
class MaskSearch {
 public:
  // Only the anchored and caseInsensitive bits have an effect here; a mask of 9 sets both (8 + 1),
  // and other bits are ignored.
  MaskSearch(const std::string& pattern, StringCompareOptions mask)
      : anchored_((mask & compare_options::anchored) != 0) {
    const std::uint32_t flags = (mask & compare_options::caseInsensitive) != 0 ? UREGEX_CASE_INSENSITIVE : 0;
    pattern_ = compile(pattern, flags);
  }

  bool compiled() const { return pattern_ != nullptr; }

  // Call only when compiled() is true, since the pattern is dereferenced unchecked. An ICU error
  // gives the same answer as a miss.
  std::optional<Range> find(const icu::UnicodeString& text, std::int32_t from) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status)) return std::nullopt;
    // The region's start acts as the start of the text under ICU's default bounds: "^" matches
    // there, and a look-behind sees nothing before it.
    matcher->region(from, text.length(), status);
    if (U_FAILURE(status)) return std::nullopt;
    // lookingAt needs the match to begin at the region's start but lets it end anywhere.
    const bool found = anchored_ ? matcher->lookingAt(status) : matcher->find(status);
    if (U_FAILURE(status) || !found) return std::nullopt;
    const Range range{matcher->start(status), matcher->end(status)};
    if (U_FAILURE(status)) return std::nullopt;
    return range;
  }

 private:
  bool anchored_;
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// Runs the shared loop of the mutating helpers: `edit` changes the text at the
// match and returns where the next search starts.
template <typename Edit>
void editMatches(std::string& text, const std::string& pattern, StringCompareOptions mask, Edit edit) {
  MaskSearch search(pattern, mask);
  if (!search.compiled()) return;
  icu::UnicodeString wide = toUtf16(text);
  std::int32_t start = 0;
  bool changed = false;
  // The length is read again on each pass because the edit may change it. Replacing "a" by "aa" in
  // "aaa" moves start through 2, 4 and 6 while the length grows to 4, 5 and 6, and the loop ends.
  while (start < wide.length()) {
    const auto match = search.find(wide, start);
    // Going on after an empty match might never end: a removal would stay at the same start, and
    // an insertion would lengthen the text as fast as start advances.
    if (!match || match->empty()) break;
    start = edit(wide, *match);
    changed = true;
  }
  // An unmatched text is not written back, so its original bytes survive, invalid ones included.
  if (changed) text = toUtf8(wide);
}

// The bits are translated one by one because ICU numbers its flags differently: caseInsensitive is
// 1 here and 2 in ICU.
std::uint32_t icuFlags(RegexOptions options) {
  std::uint32_t flags = 0;
  if (options & regex_options::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & regex_options::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & regex_options::ignoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & regex_options::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & regex_options::anchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options & regex_options::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
  if (options & regex_options::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
  return flags;
}

// A position between the two halves of a surrogate pair names no place in
// the text's characters.
bool splitsCharacter(const icu::UnicodeString& text, std::int32_t position) {
  // Both ends of the text are fine as positions, and excluding them keeps the two lookups in
  // range. In a text of one emoji, which takes two units, only position 1 is a split.
  return position > 0 && position < text.length() && U16_IS_TRAIL(text.charAt(position)) &&
         U16_IS_LEAD(text.charAt(position - 1));
}

}  // namespace

bool regexMatch(const std::string& text, const std::string& pattern, StringCompareOptions mask) {
  MaskSearch search(pattern, mask);
  // The converted text is a temporary that lasts until the end of this statement; the match found
  // holds only offsets, so nothing refers to it later.
  return search.compiled() && search.find(toUtf16(text), 0).has_value();
}

std::vector<std::string> regexMatches(const std::string& text, const std::string& pattern,
                                      StringCompareOptions mask) {
  std::vector<std::string> matches;
  MaskSearch search(pattern, mask);
  if (!search.compiled()) return matches;
  const icu::UnicodeString wide = toUtf16(text);
  std::int32_t start = 0;
  // An empty text is not searched at all, even for a pattern that could match it; regexMatch does
  // search it.
  while (start < wide.length()) {
    const auto match = search.find(wide, start);
    if (!match || match->empty()) break;
    // The temporary substring only points into the wide text, so it is converted to an owned
    // string at once.
    matches.push_back(toUtf8(wide.tempSubStringBetween(match->start, match->end)));
    start = match->end;
  }
  return matches;
}

void regexRemove(std::string& text, const std::string& pattern, StringCompareOptions mask) {
  editMatches(text, pattern, mask, [](icu::UnicodeString& wide, Range match) {
    wide.remove(match.start, match.end - match.start);
    // The following text slides into the gap, so the same position is searched again: in "aaab",
    // removing "a" starts at 0 each time until only "b" is left.
    return match.start;
  });
}

void regexReplace(std::string& text, const std::string& pattern, StringCompareOptions mask,
                  const std::string& replacement) {
  const icu::UnicodeString wideReplacement = toUtf16(replacement);
  editMatches(text, pattern, mask, [&wideReplacement](icu::UnicodeString& wide, Range match) {
    wide.replace(match.start, match.end - match.start, wideReplacement);
    // The step is counted in UTF-16 units, not in bytes of the UTF-8 argument: "é" advances it by
    // 1, not 2.
    return match.start + wideReplacement.length();
  });
}

void regexPrepend(std::string& text, const std::string& pattern, StringCompareOptions mask,
                  const std::string& prefix) {
  const icu::UnicodeString widePrefix = toUtf16(prefix);
  editMatches(text, pattern, mask, [&widePrefix](icu::UnicodeString& wide, Range match) {
    wide.insert(match.start, widePrefix);
    // The insertion pushes the match to the right, so its new end is the old end plus the prefix
    // length. Prefixing "b" in "bb" goes from start 0 to 2 and then 4, giving "bbbb".
    return match.end + widePrefix.length();
  });
}

std::vector<std::string> nsregexMatches(const std::string& text, const std::string& pattern,
                                        RegexOptions options) {
  CompileFailure failure;
  const auto compiled = compile(pattern, icuFlags(options), &failure);
  if (!compiled) throw RegexCompileError(failure.code, failure.text);
  const icu::UnicodeString wide = toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to both the compiled pattern and the wide text, so both must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(wide, status));
  std::vector<std::string> matches;
  if (U_FAILURE(status)) return matches;
  // The matcher keeps its own position and steps past an empty match by itself, so "x*" on "abc"
  // gives four empty matches, at 0, 1, 2 and 3.
  while (matcher->find(status) && U_SUCCESS(status)) {
    const std::int32_t start = matcher->start(status);
    const std::int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    // Skipping drops just this match; the next find still moves forward.
    if (splitsCharacter(wide, start) || splitsCharacter(wide, end)) continue;
    matches.push_back(toUtf8(wide.tempSubStringBetween(start, end)));
  }
  return matches;
}

}  // namespace valdrin
