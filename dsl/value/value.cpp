/*
 * Prepares a declaration's payload once, when the value is made, and then tests subjects against
 * it. The factories go through one private constructor, which compiles expressions or normalises
 * texts into a Prepared block that copies share and nobody changes afterwards. Matching settles
 * the cases that need no text first, then demands a string subject and brings it into the form its
 * payload was prepared in. When ICU fails, the result is a non-match or a comparison of
 * unnormalised text, not an error for the caller.
 */
#include "dsl/value/value.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace valdrin::dsl {

// The case decides what is filled: patterns for the two pattern cases, normalised for the other
// cases with texts, contained for StringContains with a text. A new case in matches must read the
// member the constructor fills for it.
struct Value::Prepared {
  // One per text of the payload, in the same order; null where an
  // expression does not compile.
  std::vector<std::shared_ptr<const icu::RegexPattern>> patterns;
  // The payload texts in composed normal form.
  std::vector<icu::UnicodeString> normalised;
  // The payload as given, in UTF-16, for the collator's search.
  icu::UnicodeString contained;
};

namespace {

// Ill-formed UTF-8 turns into U+FFFD rather than failing, so the readable parts of a broken text
// can still be matched.
icu::UnicodeString utf16(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

// Canonically equivalent texts have the same composed normal form.
icu::UnicodeString normalised(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this instance; it must not be deleted.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Without a normaliser the text stands as given: identical texts still compare equal, composed
  // and decomposed spellings do not.
  if (U_FAILURE(status) || nfc == nullptr) return utf16(text);
  icu::UnicodeString result = nfc->normalize(utf16(text), status);
  return U_FAILURE(status) ? utf16(text) : result;
}

// The flags are 0, so case counts and "^" does not match after inner line breaks, unless the
// expression switches that on itself.
std::shared_ptr<const icu::RegexPattern> compile(const std::string& expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::shared_ptr<const icu::RegexPattern> pattern(icu::RegexPattern::compile(utf16(expression), 0, where, status));
  if (U_FAILURE(status)) return nullptr;
  return pattern;
}

// The matcher holds the state of one search, so each call makes its own while the pattern stays
// shared. It refers to the text without copying it, so the text must outlive the search. An error
// during the search counts as no hit.
bool found(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || matcher == nullptr) return false;
  const bool hit = matcher->find(status);
  return U_SUCCESS(status) && hit;
}

// The locale the search follows: the current one, except that the POSIX
// locale (a process started without a language, as the plugins are) orders
// capitals apart from small letters even at primary strength, so the root
// locale stands in for it.
icu::Locale searchLocale() {
  const icu::Locale& current = icu::Locale::getDefault();
  if (std::string(current.getVariant()) == "POSIX" || std::string(current.getLanguage()).empty()) {
    return icu::Locale::getRoot();
  }
  return current;
}

// The collator of the search locale at primary strength: differences of
// case and of accents are ignored. Made once; searches only read it.
const icu::RuleBasedCollator* primaryCollator() {
  // The first search fixes the locale for the whole process; a later change of the default locale
  // has no effect. A failure is kept as well, and StringContains then matches nothing.
  static const icu::RuleBasedCollator* const collator = []() -> const icu::RuleBasedCollator* {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(searchLocale(), status));
    auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(made.get());
    if (U_FAILURE(status) || ruleBased == nullptr) return nullptr;
    ruleBased->setStrength(icu::Collator::PRIMARY);
    // Gives up ownership only after the last check, so the failure path above still frees the
    // collator. The released one is never deleted, since searches may use it until the process
    // ends.
    made.release();
    return ruleBased;
  }();
  return collator;
}

bool containsUnderCollator(const icu::UnicodeString& text, const icu::UnicodeString& part) {
  // An empty part is found nowhere, as with the platform's containment test.
  if (part.isEmpty() || text.isEmpty()) return false;
  const icu::RuleBasedCollator* collator = primaryCollator();
  if (collator == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  // StringSearch only reads the collator it is given.
  icu::StringSearch search(part, text, const_cast<icu::RuleBasedCollator*>(collator), nullptr, status);
  if (U_FAILURE(status)) return false;
  const std::int32_t at = search.first(status);
  // A hit at offset 0 is a hit too, so the offset is compared with USEARCH_DONE and not tested for
  // being nonzero.
  return U_SUCCESS(status) && at != USEARCH_DONE;
}

// Works from the payload texts and not from Prepared, because the pattern cases store no
// normalised texts there.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (normalised(a[i]) != normalised(b[i])) return false;
  }
  return true;
}

}  // namespace

// The parameters are moved from before the body runs, so the body must read texts_ and case_.
Value::Value(Case kind, std::vector<std::string> texts, std::vector<std::int64_t> numbers, bool flag)
    : case_(kind), texts_(std::move(texts)), numbers_(std::move(numbers)), flag_(flag) {
  auto prepared = std::make_shared<Prepared>();
  for (const auto& text : texts_) {
    if (case_ == Case::Pattern || case_ == Case::PatternGroup) {
      prepared->patterns.push_back(compile(text));
    } else {
      prepared->normalised.push_back(normalised(text));
    }
  }
  if (case_ == Case::StringContains && !texts_.empty()) prepared->contained = utf16(texts_.front());
  prepared_ = std::move(prepared);
}

// A single payload is stored as a list of one, so Int(5) and IntGroup({5}) share one search in
// matches; operator== still tells them apart by their case.
Value Value::Pattern(std::string expression) { return Value(Case::Pattern, {std::move(expression)}, {}, false); }
Value Value::String(std::string text) { return Value(Case::String, {std::move(text)}, {}, false); }
Value Value::Bool(bool flag) { return Value(Case::Bool, {}, {}, flag); }
Value Value::Int(std::int64_t number) { return Value(Case::Int, {}, {number}, false); }
Value Value::PatternGroup(std::vector<std::string> expressions) {
  return Value(Case::PatternGroup, std::move(expressions), {}, false);
}
Value Value::StringGroup(std::vector<std::string> texts) { return Value(Case::StringGroup, std::move(texts), {}, false); }
Value Value::IntGroup(std::vector<std::int64_t> numbers) { return Value(Case::IntGroup, {}, std::move(numbers), false); }
Value Value::StringPrefix(std::string text) { return Value(Case::StringPrefix, {std::move(text)}, {}, false); }
Value Value::StringSuffix(std::string text) { return Value(Case::StringSuffix, {std::move(text)}, {}, false); }
Value Value::StringContains(std::string text) { return Value(Case::StringContains, {std::move(text)}, {}, false); }
Value Value::Wildcard() { return Value(Case::Wildcard, {}, {}, false); }

bool Value::matches(const vorne::Value& subject) const {
  const Prepared& prepared = *prepared_;
  switch (case_) {
    case Case::Wildcard:
      return true;
    case Case::Bool: {
      const bool* flag = subject.asBool();
      return flag != nullptr && *flag == flag_;
    }
    case Case::Int:
    case Case::IntGroup: {
      const auto number = subject.asInt64();
      // An empty group finds nothing and so matches no number.
      return number && std::find(numbers_.begin(), numbers_.end(), *number) != numbers_.end();
    }
    default:
      break;
  }
  const std::string* text = subject.asString();
  // A number never reaches the text cases: Pattern("5") refuses the integer 5 here.
  if (text == nullptr) return false;
  switch (case_) {
    case Case::Pattern:
    case Case::PatternGroup: {
      const icu::UnicodeString whole = utf16(*text);
      return std::any_of(prepared.patterns.begin(), prepared.patterns.end(),
                         [&](const auto& pattern) { return found(pattern.get(), whole); });
    }
    case Case::String:
    case Case::StringGroup: {
      const icu::UnicodeString subjectText = normalised(*text);
      return std::find(prepared.normalised.begin(), prepared.normalised.end(), subjectText) !=
             prepared.normalised.end();
    }
    case Case::StringPrefix:
      // front() needs a text to be there; the factories for prefix and suffix always give exactly
      // one. Normalising the subject first means "cafe" is no prefix of "cafe" followed by U+0301,
      // whose last letter composes into a single "é".
      return normalised(*text).startsWith(prepared.normalised.front());
    case Case::StringSuffix:
      return normalised(*text).endsWith(prepared.normalised.front());
    case Case::StringContains:
      return containsUnderCollator(utf16(*text), prepared.contained);
    default:
      return false;
  }
}

bool operator==(const Value& a, const Value& b) {
  // Fields a case does not use hold the same empty or false value from its factory, so comparing
  // all of them is right for each case.
  return a.case_ == b.case_ && a.flag_ == b.flag_ && a.numbers_ == b.numbers_ && sameTexts(a.texts_, b.texts_);
}

const char* caseName(Value::Case kind) {
  switch (kind) {
    case Value::Case::Pattern: return "Pattern";
    case Value::Case::String: return "String";
    case Value::Case::Bool: return "Bool";
    case Value::Case::Int: return "Int";
    case Value::Case::PatternGroup: return "PatternGroup";
    case Value::Case::StringGroup: return "StringGroup";
    case Value::Case::IntGroup: return "IntGroup";
    case Value::Case::StringPrefix: return "StringPrefix";
    case Value::Case::StringSuffix: return "StringSuffix";
    case Value::Case::StringContains: return "StringContains";
    case Value::Case::Wildcard: return "Wildcard";
  }
  // Reached only by a number outside the enumerators; without a default label, compilers can warn
  // when a new case has no name above.
  return "Unknown";
}

}  // namespace valdrin::dsl
