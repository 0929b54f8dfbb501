// Evaluation of a compiled predicate against one object. Values of
// unrelated types never raise: they simply do not satisfy the comparison.

#include <cmath>

#include "platform/predicate/predicate.h"
#include "platform/predicate/predicate_node.h"

namespace vorne::predicate_detail {
namespace {

// The value an expression stands for: borrowed from the object or the
// predicate when it exists there, built only for array literals.
struct Operand {
  // Points into the object, the predicate or the shared null, all of which outlive the comparison;
  // a null pointer means that built holds the value.
  const Value* borrowed = nullptr;
  Value built;
  const Value& get() const { return borrowed ? *borrowed : built; }
};

const Value& nullValue() {
  static const Value null;
  return null;
}

Operand resolve(const Expression& expression, const Value& object) {
  Operand operand;
  switch (expression.kind) {
    case Expression::Kind::Self:
      operand.borrowed = &object;
      break;
    case Expression::Kind::Constant:
      operand.borrowed = &expression.constant;
      break;
    case Expression::Kind::KeyPath: {
      const Value* current = &object;
      for (const std::string& key : expression.keyPath) {
        // A null ends the walk quietly: for a.b, a missing a gives null, while a string in a
        // raises for the key b.
        if (current->isNull()) break;
        if (!current->asDictionary()) {
          throw PredicateEvaluationError(kUnknownKeyException,
                                         "the value is not a dictionary and has no value for the key \"" + key + "\"",
                                         Dictionary{{"key", Value(key)}});
        }
        const Value* member = current->find(key);
        current = member ? member : &nullValue();
      }
      operand.borrowed = current;
      break;
    }
    case Expression::Kind::Array: {
      Array elements;
      elements.reserve(expression.elements.size());
      // The element is copied into the array before the temporary Operand dies, so a nested array,
      // which lives in built, does not dangle.
      for (const Expression& element : expression.elements) elements.push_back(resolve(element, object).get());
      operand.built = Value(std::move(elements));
      break;
    }
  }
  return operand;
}

bool isNumber(const Value& v) {
  auto type = v.type();
  return type == Value::Type::Integer || type == Value::Type::Unsigned || type == Value::Type::Real ||
         type == Value::Type::Boolean;
}

// Booleans count as the numbers 0 and 1, as they do on the platform.
Value asNumber(const Value& v) {
  if (const bool* b = v.asBool()) return Value(*b ? 1 : 0);
  return v;
}

// Negative, zero or positive; nothing when either side is not a number (NaN included).
std::optional<int> compareNumbers(const Value& left, const Value& right) {
  if (!isNumber(left) || !isNumber(right)) return std::nullopt;
  Value a = asNumber(left), b = asNumber(right);
  // Integers are compared as integers because a double cannot hold every 64-bit value: 2^53 and
  // 2^53 + 1 would come out equal.
  if (a.isInteger() && b.isInteger()) {
    auto as = a.asInt64(), bs = b.asInt64();
    if (as && bs) return *as < *bs ? -1 : (*as > *bs ? 1 : 0);
    auto au = a.asUInt64(), bu = b.asUInt64();
    if (au && bu) return *au < *bu ? -1 : (*au > *bu ? 1 : 0);
    // One side is negative, the other above the signed range.
    return as ? -1 : 1;
  }
  auto toDouble = [](const Value& v) {
    if (const double* d = v.asReal()) return *d;
    if (auto s = v.asInt64()) return static_cast<double>(*s);
    return static_cast<double>(*v.asUInt64());
  };
  double x = toDouble(a), y = toDouble(b);
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool valuesEqual(const Value& a, const Value& b, TextOptions options) {
  // Null equals only null, so a missing key satisfies == nil and also, through NotEqual, !=
  // against any value that is not null.
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  const std::string* as = a.asString();
  const std::string* bs = b.asString();
  if (as && bs) return textEqual(*as, *bs, options);
  // An empty optional is not equal to 0, so a NaN equals nothing, itself included.
  if (isNumber(a) && isNumber(b)) return compareNumbers(a, b) == 0;
  const Array* aa = a.asArray();
  const Array* ba = b.asArray();
  // Arrays are walked element by element so that the text options and the number rules reach
  // inside them, which the plain == below could not do for the options. {1} equals {TRUE} here.
  if (aa && ba) {
    if (aa->size() != ba->size()) return false;
    for (std::size_t i = 0; i < aa->size(); ++i)
      if (!valuesEqual((*aa)[i], (*ba)[i], options)) return false;
    return true;
  }
  return a == b;
}

// Nothing means that the two have no order: a null, mixed types or a NaN. Each caller then answers
// false, so a < b and a >= b can both fail for the same pair.
std::optional<int> compareForOrder(const Value& a, const Value& b, TextOptions options) {
  if (auto numbers = compareNumbers(a, b)) return numbers;
  const std::string* as = a.asString();
  const std::string* bs = b.asString();
  if (as && bs) return textCompare(*as, *bs, options);
  const Date* ad = a.asDate();
  const Date* bd = b.asDate();
  if (ad && bd) return *ad < *bd ? -1 : (*ad > *bd ? 1 : 0);
  return std::nullopt;
}

bool anyElementEqual(const Array& elements, const Value& value, TextOptions options) {
  for (const Value& element : elements)
    if (valuesEqual(element, value, options)) return true;
  return false;
}

bool compare(const Node& node, const Value& left, const Value& right) {
  const TextOptions options = node.options;
  const std::string* ls = left.asString();
  const std::string* rs = right.asString();
  switch (node.op) {
    case Operator::Equal: return valuesEqual(left, right, options);
    case Operator::NotEqual: return !valuesEqual(left, right, options);
    case Operator::Less: {
      auto order = compareForOrder(left, right, options);
      return order && *order < 0;
    }
    case Operator::LessOrEqual: {
      auto order = compareForOrder(left, right, options);
      return order && *order <= 0;
    }
    case Operator::Greater: {
      auto order = compareForOrder(left, right, options);
      return order && *order > 0;
    }
    case Operator::GreaterOrEqual: {
      auto order = compareForOrder(left, right, options);
      return order && *order >= 0;
    }
    case Operator::BeginsWith: return ls && rs && textBeginsWith(*ls, *rs, options);
    case Operator::EndsWith: return ls && rs && textEndsWith(*ls, *rs, options);
    case Operator::Contains:
      // An array on the left asks for membership, not for text: {"ab"} CONTAINS "a" is false,
      // while "ab" CONTAINS "a" is true.
      if (const Array* elements = left.asArray()) return anyElementEqual(*elements, right, options);
      return ls && rs && textContains(*ls, *rs, options);
    case Operator::Like: return ls && rs && textLike(*ls, *rs, options);
    case Operator::Matches:
      if (!ls || !rs) return false;
      // Without a compiled node.regex the pattern is taken from the right operand and compiled
      // again at each evaluation.
      if (node.regex) return node.regex->matchesWholeText(*ls);
      return CompiledRegex::compile(*rs, options)->matchesWholeText(*ls);
    case Operator::In:
      // The mirror image of CONTAINS: the right side is the container, so the arguments swap and
      // "a" IN "abc" is a substring test.
      if (const Array* elements = right.asArray()) return anyElementEqual(*elements, left, options);
      return ls && rs && textContains(*rs, *ls, options);
  }
  return false;
}

}  // namespace

bool evaluate(const Node& node, const Value& object) {
  switch (node.kind) {
    case Node::Kind::True: return true;
    case Node::Kind::False: return false;
    case Node::Kind::And:
      // Stops at the first child that fails, so a guard placed first can keep a later key path
      // from raising. With no children the loop falls through to true.
      for (const NodePtr& child : node.children)
        if (!evaluate(*child, object)) return false;
      return true;
    case Node::Kind::Or:
      for (const NodePtr& child : node.children)
        if (evaluate(*child, object)) return true;
      return false;
    // Not flips a false whatever its cause, so NOT (size < 10) holds when size is missing.
    case Node::Kind::Not: return !evaluate(*node.children.front(), object);
    case Node::Kind::Comparison: {
      // Both sides are resolved before the operator is looked at, so a key path that raises does
      // so even if the other side alone would settle the result. The operands are named locals
      // because compare works on references that get() takes from them.
      Operand left = resolve(node.left, object);
      Operand right = resolve(node.right, object);
      return compare(node, left.get(), right.get());
    }
  }
  return false;
}

}  // namespace vorne::predicate_detail
