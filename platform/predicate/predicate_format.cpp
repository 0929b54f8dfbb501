// The canonical text of a predicate, used for its equality and hashing and
// readable in logs. Keys that are not plain identifiers (spaces, dashes,
// non-ASCII letters, given through %K) are written as they are, so such a
// text is stable for comparison but may not parse again.

#include <cctype>
#include <cstdio>

#include "platform/predicate/predicate.h"
#include "platform/predicate/predicate_node.h"

namespace vorne::predicate_detail {
namespace {

// Compares in upper case because keywords are read in any case: a key named in or In needs marking
// as much as IN. The list must keep up with the parser's keywords, or a key spelled like a new one
// would be written unmarked.
bool isKeywordText(const std::string& key) {
  std::string spelled;
  for (char c : key) spelled += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view keywords[] = {
      "AND", "OR", "NOT", "BEGINSWITH", "ENDSWITH", "CONTAINS", "LIKE", "MATCHES", "IN",
      "SELF", "TRUE", "YES", "FALSE", "NO", "NIL", "NULL", "TRUEPREDICATE", "FALSEPREDICATE"};
  for (auto keyword : keywords)
    if (spelled == keyword) return true;
  return false;
}

// A key of word characters that starts with a digit or spells a keyword gets a # in front: in
// becomes #in and 2x becomes #2x, while size stays as it is. Without the mark the key TRUE and the
// constant TRUE would give the same text, and equality compares texts.
std::string formatKey(const std::string& key) {
  // Starting from false for an empty key also keeps front() below from being called on an empty
  // string.
  bool wordCharacters = !key.empty();
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') wordCharacters = false;
  if (wordCharacters && (std::isdigit(static_cast<unsigned char>(key.front())) || isKeywordText(key))) return "#" + key;
  return key;
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast keeps UTF-8 bytes out of this branch: where char is signed, 0xC3 would be
        // negative and so below 0x20. Bytes from 0x80 up are copied as they are.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string formatValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "nil";
    case Value::Type::Boolean: return *value.asBool() ? "TRUE" : "FALSE";
    case Value::Type::Integer: return std::to_string(*value.asInt64());
    case Value::Type::Unsigned: return std::to_string(*value.asUInt64());
    case Value::Type::Real: {
      char text[40];
      // Seventeen significant digits tell any two finite doubles apart. A whole number is printed
      // without a point, so the real 2.0 gives 2, the same text as the integer 2.
      std::snprintf(text, sizeof text, "%.17g", *value.asReal());
      return text;
    }
    case Value::Type::String: return quote(*value.asString());
    case Value::Type::Array: {
      std::string out = "{";
      // The opening brace is already in out, so a size above 1 means that an element has been
      // written and a comma is due.
      for (const Value& element : *value.asArray()) out += (out.size() > 1 ? ", " : "") + formatValue(element);
      return out + "}";
    }
    // Dictionaries, dates and data have no literal in the grammar; their text serves comparison
    // and logs and does not parse back.
    case Value::Type::Dictionary: {
      std::string out = "{";
      for (const auto& [key, element] : *value.asDictionary())
        out += (out.size() > 1 ? ", " : "") + quote(key) + ": " + formatValue(element);
      return out + "}";
    }
    case Value::Type::Date:
      return "<date " + std::to_string(value.asDate()->time_since_epoch().count()) + ">";
    case Value::Type::Data: {
      std::string out = "<";
      char byte[3];
      for (auto b : *value.asData()) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
      }
      return out + ">";
    }
  }
  return "nil";
}

std::string formatExpression(const Expression& expression) {
  switch (expression.kind) {
    case Expression::Kind::Self: return "SELF";
    case Expression::Kind::Constant: return formatValue(expression.constant);
    case Expression::Kind::KeyPath: {
      std::string out;
      for (const std::string& key : expression.keyPath) out += (out.empty() ? "" : ".") + formatKey(key);
      return out;
    }
    case Expression::Kind::Array: {
      std::string out = "{";
      for (const Expression& element : expression.elements)
        out += (out.size() > 1 ? ", " : "") + formatExpression(element);
      return out + "}";
    }
  }
  return "nil";
}

// One spelling for each operator makes equality independent of how the text was typed: => and >=
// both come out as >=.
std::string_view operatorText(Operator op) {
  switch (op) {
    case Operator::Equal: return "==";
    case Operator::NotEqual: return "!=";
    case Operator::Less: return "<";
    case Operator::LessOrEqual: return "<=";
    case Operator::Greater: return ">";
    case Operator::GreaterOrEqual: return ">=";
    case Operator::BeginsWith: return "BEGINSWITH";
    case Operator::EndsWith: return "ENDSWITH";
    case Operator::Contains: return "CONTAINS";
    case Operator::Like: return "LIKE";
    case Operator::Matches: return "MATCHES";
    case Operator::In: return "IN";
  }
  return "==";
}

// Parentheses go around every nested AND and OR, needed or not, so the text shows the tree: a AND
// (b AND c) differs from a AND b AND c.
std::string formatNested(const Node& node) {
  bool compound = node.kind == Node::Kind::And || node.kind == Node::Kind::Or;
  return compound ? "(" + format(node) + ")" : format(node);
}

}  // namespace

std::string format(const Node& node) {
  switch (node.kind) {
    case Node::Kind::True: return "TRUEPREDICATE";
    case Node::Kind::False: return "FALSEPREDICATE";
    case Node::Kind::And:
    case Node::Kind::Or: {
      std::string joiner = node.kind == Node::Kind::And ? " AND " : " OR ";
      std::string out;
      for (const NodePtr& child : node.children) out += (out.empty() ? "" : joiner) + formatNested(*child);
      return out;
    }
    // Here the parentheses carry meaning: NOT a OR b would negate a alone, since NOT binds tighter
    // than OR.
    case Node::Kind::Not: return "NOT " + formatNested(*node.children.front());
    case Node::Kind::Comparison: {
      std::string modifiers;
      if (node.options.caseInsensitive || node.options.diacriticInsensitive)
        modifiers = std::string("[") + (node.options.caseInsensitive ? "c" : "") +
                    (node.options.diacriticInsensitive ? "d" : "") + "]";
      return formatExpression(node.left) + " " + std::string(operatorText(node.op)) + modifiers + " " +
             formatExpression(node.right);
    }
  }
  return "FALSEPREDICATE";
}

}  // namespace vorne::predicate_detail
