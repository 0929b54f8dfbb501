// What a compiled predicate reads, and whether its text stands for it
// exactly: used by a process that evaluates the predicate on behalf of
// another one.

#include <cctype>

#include "platform/predicate/predicate.h"
#include "platform/predicate/predicate_node.h"

namespace vorne {
namespace {

using predicate_detail::Expression;
using predicate_detail::Node;

void collect(const Expression& expression, Predicate::Reads& reads) {
  switch (expression.kind) {
    case Expression::Kind::Self: reads.self = true; break;
    case Expression::Kind::KeyPath:
      // For a.b.c this records a; the set drops repeats, and an empty path adds nothing.
      if (!expression.keyPath.empty()) reads.keys.insert(expression.keyPath.front());
      break;
    case Expression::Kind::Array:
      for (const Expression& element : expression.elements) collect(element, reads);
      break;
    case Expression::Kind::Constant: break;
  }
}

// Visits every child, even those that an evaluation would skip once its result is settled, so the
// answer covers what any evaluation may read.
void collect(const Node& node, Predicate::Reads& reads) {
  for (const auto& child : node.children) collect(*child, reads);
  if (node.kind == Node::Kind::Comparison) {
    collect(node.left, reads);
    collect(node.right, reads);
  }
}

// Stricter than formatKey, which lets $ pass as a word character: here a key with $ makes the
// predicate inexact. Keywords do pass, since formatKey marks them with # and the parse in
// exactText settles the matter.
bool isIdentifier(const std::string& key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

bool isExactConstant(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Unsigned:
    case Value::Type::String: return true;
    case Value::Type::Array:
      // One inexact element spoils the whole array, at any depth.
      for (const Value& element : *value.asArray())
        if (!isExactConstant(element)) return false;
      return true;
    default: return false;
  }
}

bool isExact(const Expression& expression) {
  switch (expression.kind) {
    case Expression::Kind::Self: return true;
    case Expression::Kind::KeyPath:
      for (const std::string& key : expression.keyPath)
        if (!isIdentifier(key)) return false;
      return true;
    case Expression::Kind::Constant: return isExactConstant(expression.constant);
    case Expression::Kind::Array:
      for (const Expression& element : expression.elements)
        if (!isExact(element)) return false;
      return true;
  }
  return false;
}

bool isExact(const Node& node) {
  for (const auto& child : node.children)
    if (!isExact(*child)) return false;
  // Only a comparison uses left and right; in the other kinds they keep their defaults and say
  // nothing about the predicate.
  return node.kind != Node::Kind::Comparison || (isExact(node.left) && isExact(node.right));
}

}  // namespace

Predicate::Reads Predicate::reads() const {
  Reads reads;
  collect(*root_, reads);
  return reads;
}

std::optional<std::string> Predicate::exactText() const {
  // Needed besides the round trip below, which compares texts only: the real 2.0 prints as 2,
  // compiles to an integer and prints as 2 again, so the texts would match though the constant had
  // changed its type.
  if (!isExact(*root_)) return std::nullopt;
  std::string text = format();
  // The parser is the judge: a text that does not come back the same is not sent.
  try {
    if (compile(text).format() != text) return std::nullopt;
  } catch (const PredicateException&) {
    return std::nullopt;
  }
  return text;
}

}  // namespace vorne
