#include "platform/predicate/predicate_text.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/predicate/predicate.h"

namespace vorne::predicate_detail {
namespace {

// Decomposes the text and drops the non-spacing marks, so that a letter with
// an accent compares as the bare letter whichever way it was encoded.
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw PredicateEvaluationError(kInvalidArgumentException, "Unicode normalisation is unavailable");
  icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) throw PredicateEvaluationError(kInvalidArgumentException, "Unicode normalisation failed");
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  return bare;
}

icu::UnicodeString prepared(std::string_view utf8, TextOptions options) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (options.diacriticInsensitive) text = withoutDiacritics(text);
  if (options.caseInsensitive) text.foldCase(U_FOLD_CASE_DEFAULT);
  return text;
}

std::u32string codePoints(const icu::UnicodeString& text) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

struct WildcardToken {
  enum class Kind { Literal, AnyOne, AnyRun };
  Kind kind;
  char32_t literal = 0;
};

std::vector<WildcardToken> wildcardTokens(const std::u32string& pattern) {
  std::vector<WildcardToken> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char32_t c = pattern[i];
    if (c == U'\\' && i + 1 < pattern.size()) {
      tokens.push_back({WildcardToken::Kind::Literal, pattern[++i]});
    } else if (c == U'*') {
      // Consecutive stars match what one star matches.
      if (tokens.empty() || tokens.back().kind != WildcardToken::Kind::AnyRun)
        tokens.push_back({WildcardToken::Kind::AnyRun});
    } else if (c == U'?') {
      tokens.push_back({WildcardToken::Kind::AnyOne});
    } else {
      tokens.push_back({WildcardToken::Kind::Literal, c});
    }
  }
  return tokens;
}

// Iterative matching that returns to the last star on a mismatch: time is
// bounded by text length times pattern length, whatever the pattern. The
// text is code points, or bytes when text and pattern are all ASCII (a byte
// is then a code point).
template <typename Text>
bool wildcardMatch(const Text& text, const std::vector<WildcardToken>& tokens) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t t = 0, p = 0, starToken = none, starText = 0;
  while (t < text.size()) {
    if (p < tokens.size() && tokens[p].kind == WildcardToken::Kind::AnyRun) {
      starToken = p++;
      starText = t;
    } else if (p < tokens.size() && (tokens[p].kind == WildcardToken::Kind::AnyOne ||
                                     tokens[p].literal == static_cast<char32_t>(text[t]))) {
      ++t;
      ++p;
    } else if (starToken != none) {
      p = starToken + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].kind == WildcardToken::Kind::AnyRun) ++p;
  return p == tokens.size();
}

// A necessary condition for a match: the pattern's literal runs (between
// wildcards) appear in the text in order. Most texts fail it, and it costs
// a few searches instead of a match.
bool literalRunsAppearInOrder(std::string_view text, std::string_view pattern) {
  if (pattern.find('\\') != std::string_view::npos) return true;  // escapes: the full match decides
  std::size_t from = 0;
  for (std::size_t start = 0; start <= pattern.size();) {
    const std::size_t end = std::min(pattern.find_first_of("*?", start), pattern.size());
    const auto run = pattern.substr(start, end - start);
    if (!run.empty()) {
      const auto at = text.find(run, from);
      if (at == std::string_view::npos) return false;
      from = at + run.size();
    }
    start = end + 1;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool textEqual(std::string_view a, std::string_view b, TextOptions options) {
  if (!options.caseInsensitive && !options.diacriticInsensitive) return a == b;
  return prepared(a, options) == prepared(b, options);
}

int textCompare(std::string_view a, std::string_view b, TextOptions options) {
  return prepared(a, options).compareCodePointOrder(prepared(b, options));
}

bool textBeginsWith(std::string_view text, std::string_view prefix, TextOptions options) {
  if (!options.caseInsensitive && !options.diacriticInsensitive) return text.starts_with(prefix);
  return prepared(text, options).startsWith(prepared(prefix, options));
}

bool textEndsWith(std::string_view text, std::string_view suffix, TextOptions options) {
  if (!options.caseInsensitive && !options.diacriticInsensitive) return text.ends_with(suffix);
  return prepared(text, options).endsWith(prepared(suffix, options));
}

bool textContains(std::string_view text, std::string_view part, TextOptions options) {
  if (!options.caseInsensitive && !options.diacriticInsensitive) return text.find(part) != std::string_view::npos;
  icu::UnicodeString needle = prepared(part, options);
  return needle.isEmpty() || prepared(text, options).indexOf(needle) >= 0;
}

bool textLike(std::string_view text, std::string_view pattern, TextOptions options) {
  // Paths and names are mostly ASCII: they need no conversion to code points.
  if (!options.caseInsensitive && !options.diacriticInsensitive && isAscii(text) && isAscii(pattern)) {
    return literalRunsAppearInOrder(text, pattern) &&
           wildcardMatch(text, wildcardTokens(std::u32string(pattern.begin(), pattern.end())));
  }
  return wildcardMatch(codePoints(prepared(text, options)), wildcardTokens(codePoints(prepared(pattern, options))));
}

struct CompiledRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
  TextOptions options;
};

CompiledRegex::CompiledRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledRegex::~CompiledRegex() = default;

std::shared_ptr<const CompiledRegex> CompiledRegex::compile(std::string_view pattern, TextOptions options) {
  // Case is left to the regular-expression engine; diacritics are removed
  // from both pattern and text, as for the other operators.
  TextOptions folding{false, options.diacriticInsensitive};
  uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_unique<Impl>();
  impl->options = folding;
  impl->pattern.reset(icu::RegexPattern::compile(prepared(pattern, folding), flags, parseError, status));
  if (U_FAILURE(status) || !impl->pattern) {
    throw PredicateEvaluationError(kInvalidArgumentException,
                                   "Can't do regex matching, reason: Can't open pattern " + std::string(pattern) + " (" +
                                       u_errorName(status) + ")");
  }
  return std::shared_ptr<const CompiledRegex>(new CompiledRegex(std::move(impl)));
}

bool CompiledRegex::matchesWholeText(std::string_view text) const {
  icu::UnicodeString subject = prepared(text, impl_->options);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(subject, status));
  if (U_FAILURE(status)) throw PredicateEvaluationError(kInvalidArgumentException, "Can't do regex matching");
  bool matched = matcher->matches(status);
  if (U_FAILURE(status))
    throw PredicateEvaluationError(kInvalidArgumentException,
                                   std::string("Can't do regex matching, reason: ") + u_errorName(status));
  return matched;
}

}  // namespace vorne::predicate_detail
