#pragma once
// The small pattern language in which a remediation declaration says what a
// text, a number or a flag read from the machine must look like.
//
//   ExecutablePath(Value::StringSuffix("/bash"))
//   KeyValue({{"RunAtLoad", Value::Bool(true)}})
//
// A value is immutable once made and is copied freely. Texts compare as
// canonically equivalent Unicode (both sides normalised), regular expressions
// are ICU's, and StringContains is the collator's primary-strength search
// (case and accents ignored) in the current locale.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace valdrin::dsl {

class Value {
 public:
  enum class Case {
    Pattern,
    String,
    Bool,
    Int,
    PatternGroup,
    StringGroup,
    IntGroup,
    StringPrefix,
    StringSuffix,
    StringContains,
    Wildcard,
  };

  // A regular expression found anywhere in the text (unanchored unless it
  // anchors itself, case-sensitive). One that does not compile matches nothing.
  static Value Pattern(std::string expression);
  static Value String(std::string text);
  static Value Bool(bool flag);
  static Value Int(std::int64_t number);
  static Value PatternGroup(std::vector<std::string> expressions);
  static Value StringGroup(std::vector<std::string> texts);
  static Value IntGroup(std::vector<std::int64_t> numbers);
  static Value StringPrefix(std::string text);
  static Value StringSuffix(std::string text);
  static Value StringContains(std::string text);
  static Value Wildcard();

  Case kind() const { return case_; }
  // The payload as it was given.
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::int64_t>& numbers() const { return numbers_; }
  bool flag() const { return flag_; }

  // Whether the subject matches. The subject's type is tested, never
  // converted: text is not parsed into a number nor a number formatted into
  // text. Never throws.
  bool matches(const vorne::Value& subject) const;

  // Same case and equal payloads; texts by canonical equivalence, lists in order.
  friend bool operator==(const Value& a, const Value& b);

  // Compiled expressions and normalised texts, shared by copies.
  struct Prepared;

 private:
  Value(Case kind, std::vector<std::string> texts, std::vector<std::int64_t> numbers, bool flag);

  Case case_;
  std::vector<std::string> texts_;
  std::vector<std::int64_t> numbers_;
  bool flag_ = false;
  std::shared_ptr<const Prepared> prepared_;
};

// The case's name ("Pattern", "StringGroup", ...).
const char* caseName(Value::Case kind);

}  // namespace valdrin::dsl
