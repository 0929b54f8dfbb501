#pragma once
// The platform's predicate language: a text such as
//   name BEGINSWITH[c] "inv" AND (size > 10 || SELF.kind IN {"a", "b"})
// compiled once into an immutable tree and evaluated against property-list
// values (dictionaries reached through key paths) or plain strings.
//
// Grammar (keywords are case-insensitive):
//   predicate  := or
//   or         := and (("OR" | "||") and)*
//   and        := not (("AND" | "&&") not)*
//   not        := ("NOT" | "!") not | "(" predicate ")" | TRUEPREDICATE | FALSEPREDICATE | comparison
//   comparison := expression operator ["[" c|d|cd "]"] expression
//   operator   := == = != <> < > <= =< >= => BEGINSWITH ENDSWITH CONTAINS LIKE MATCHES IN
//   expression := SELF | key.path | SELF.key.path | "string" | 'string' | number
//               | TRUE | YES | FALSE | NO | NIL | NULL | "{" [expression ("," expression)*] "}"
//               | %@ (next argument as a value) | %K (next argument as a key path)
//
// Raising follows the platform: a text that does not parse raises
// PredicateSyntaxError, an evaluation that cannot proceed (a key path into a
// value that has no keys, a regular expression that does not compile)
// raises PredicateEvaluationError. Both derive from PredicateException, which
// carries the exception name and user information that the framework's
// exception-catching helper turns into an error.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/value.h"

namespace vorne {

// An exception raised by the predicate machinery.
class PredicateException : public std::runtime_error {
 public:
  PredicateException(std::string name, const std::string& reason, Dictionary userInfo = {})
      : std::runtime_error(reason), name_(std::move(name)), userInfo_(std::move(userInfo)) {}

  // The exception's name, e.g. "InvalidArgumentException".
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }
  const Dictionary& userInfo() const { return userInfo_; }

 private:
  std::string name_;
  Dictionary userInfo_;
};

// The text is not a predicate. userInfo holds "position", the byte offset at
// which parsing stopped.
class PredicateSyntaxError : public PredicateException {
 public:
  PredicateSyntaxError(const std::string& reason, std::size_t position);
  std::size_t position() const { return position_; }

 private:
  std::size_t position_;
};

// The predicate is well formed but cannot be evaluated against this object.
class PredicateEvaluationError : public PredicateException {
 public:
  using PredicateException::PredicateException;
};

inline constexpr const char* kInvalidArgumentException = "InvalidArgumentException";
inline constexpr const char* kUnknownKeyException = "UnknownKeyException";

namespace predicate_detail {
struct Node;
}

class Predicate {
 public:
  // Parses `format`; each %@ and %K takes the next element of `arguments`.
  // Raises PredicateSyntaxError.
  static Predicate compile(std::string_view format, std::span<const Value> arguments = {});

  // Compound predicates built from existing ones, in the given order.
  static Predicate andPredicate(std::vector<Predicate> subpredicates);
  static Predicate orPredicate(std::vector<Predicate> subpredicates);
  static Predicate notPredicate(Predicate subpredicate);
  static Predicate truePredicate();
  static Predicate falsePredicate();

  // Raises PredicateEvaluationError. Safe to call from several threads at once.
  bool evaluate(const Value& object) const;
  bool evaluate(std::string_view object) const;
  bool evaluate(const char* object) const { return evaluate(std::string_view(object)); }
  bool evaluate(const std::string& object) const { return evaluate(std::string_view(object)); }

  // The canonical text of the predicate; compile(format()) gives an equal predicate.
  std::string format() const;

  // What an evaluation may read of the object: the first key of every key
  // path, and whether the object itself (SELF) is used.
  struct Reads {
    bool self = false;
    std::set<std::string> keys;
  };
  Reads reads() const;

  // The canonical text when compiling it gives back exactly this predicate:
  // every key a plain identifier and every constant a string, an integer, a
  // truth value, nil or an array of these. Nothing otherwise (a date, data,
  // a real or an unusual key would come back changed or not at all), so a
  // predicate sent as text to another process is never evaluated changed.
  std::optional<std::string> exactText() const;

  // Predicates are equal when their canonical texts are.
  friend bool operator==(const Predicate& a, const Predicate& b) { return a.format() == b.format(); }

 private:
  explicit Predicate(std::shared_ptr<const predicate_detail::Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const predicate_detail::Node> root_;
};

// The deepest nesting of parentheses, negations and array literals a text
// may use; deeper texts raise PredicateSyntaxError instead of exhausting the stack.
inline constexpr std::size_t kMaximumPredicateDepth = 128;

}  // namespace vorne

template <>
struct std::hash<vorne::Predicate> {
  std::size_t operator()(const vorne::Predicate& p) const { return std::hash<std::string>{}(p.format()); }
};
