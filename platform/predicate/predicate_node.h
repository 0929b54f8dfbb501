#pragma once
// The compiled form of a predicate: an immutable tree shared by every copy of
// the Predicate that owns it, so evaluation needs no locking.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/predicate/predicate_text.h"
#include "platform/values/value.h"

namespace vorne::predicate_detail {

struct Expression {
  enum class Kind { Self, KeyPath, Constant, Array };
  Kind kind = Kind::Constant;
  std::vector<std::string> keyPath;  // Kind::KeyPath: the keys, outermost first
  Value constant;                    // Kind::Constant
  std::vector<Expression> elements;  // Kind::Array
};

enum class Operator {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  BeginsWith,
  EndsWith,
  Contains,
  Like,
  Matches,
  In,
};

struct Node {
  enum class Kind { True, False, And, Or, Not, Comparison };
  Kind kind = Kind::True;
  std::vector<std::shared_ptr<const Node>> children;  // And, Or (in order), Not (one)

  // Kind::Comparison
  Expression left;
  Expression right;
  Operator op = Operator::Equal;
  TextOptions options;
  // A MATCHES whose pattern is a constant is compiled with the predicate.
  std::shared_ptr<const CompiledRegex> regex;
};

using NodePtr = std::shared_ptr<const Node>;

NodePtr parse(std::string_view format, std::span<const Value> arguments);
bool evaluate(const Node& node, const Value& object);
std::string format(const Node& node);

}  // namespace vorne::predicate_detail
