#pragma once
// String comparisons of the predicate language over ICU: case folding for
// [c], canonical decomposition with the combining marks removed for [d],
// wildcard matching for LIKE and whole-string regular expressions for MATCHES.
// Texts are UTF-8; invalid sequences compare as U+FFFD.

#include <memory>
#include <string_view>

namespace vorne::predicate_detail {

struct TextOptions {
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
};

bool textEqual(std::string_view a, std::string_view b, TextOptions options);
// Negative, zero or positive as a sorts before, with or after b (code point order).
int textCompare(std::string_view a, std::string_view b, TextOptions options);
bool textBeginsWith(std::string_view text, std::string_view prefix, TextOptions options);
bool textEndsWith(std::string_view text, std::string_view suffix, TextOptions options);
bool textContains(std::string_view text, std::string_view part, TextOptions options);
// `*` matches any run of characters, `?` exactly one, a backslash makes the
// next character literal; the pattern must cover the whole text.
bool textLike(std::string_view text, std::string_view pattern, TextOptions options);

// An ICU regular expression compiled once and matched against whole texts;
// one object may be used from several threads at once.
class CompiledRegex {
 public:
  // Raises PredicateEvaluationError when the pattern does not compile.
  static std::shared_ptr<const CompiledRegex> compile(std::string_view pattern, TextOptions options);
  ~CompiledRegex();
  bool matchesWholeText(std::string_view text) const;

 private:
  struct Impl;
  explicit CompiledRegex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorne::predicate_detail
