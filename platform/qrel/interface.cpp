/*
 * Decides whether wire values fit the types an interface declares. A receiver's check is strict
 * about kind and signedness, while a sender may first have an integer recast to the declared
 * signedness. Lists of values are checked pairwise with the same strict test, and methods are
 * looked up by their exact selector.
 */
#include "platform/qrel/interface.h"

#include <cstdint>

namespace vorne::qrel {
namespace {

bool plistKindMatches(ArgumentType::Kind kind, const Value& value) {
  using K = ArgumentType::Kind;
  switch (kind) {
    case K::Any: return true;
    case K::Null: return value.isNull();
    case K::Boolean: return value.type() == Value::Type::Boolean;
    case K::Signed: return value.type() == Value::Type::Integer;
    case K::Unsigned: return value.type() == Value::Type::Unsigned;
    case K::Real: return value.type() == Value::Type::Real;
    case K::String: return value.type() == Value::Type::String;
    case K::Data: return value.type() == Value::Type::Data;
    case K::Date: return value.type() == Value::Type::Date;
    case K::Array: return value.type() == Value::Type::Array;
    case K::Dictionary: return value.type() == Value::Type::Dictionary;
    // UUIDs and callables are separate alternatives of WireValue, so a property-list value can
    // never stand for one, not even data of 16 bytes.
    case K::Uuid:
    case K::Callable: return false;
  }
  // Reached only when kind holds none of the enumerators; such a type matches nothing.
  return false;
}

const char* kindName(ArgumentType::Kind kind) {
  using K = ArgumentType::Kind;
  switch (kind) {
    case K::Any: return "any";
    case K::Null: return "null";
    case K::Boolean: return "bool";
    case K::Signed: return "signed";
    case K::Unsigned: return "unsigned";
    case K::Real: return "real";
    case K::String: return "string";
    case K::Data: return "data";
    case K::Date: return "date";
    case K::Uuid: return "uuid";
    case K::Array: return "array";
    case K::Dictionary: return "dictionary";
    case K::Callable: return "callable";
  }
  return "?";
}

}  // namespace

bool ArgumentType::matches(const WireValue& value) const {
  if (const auto* plist = std::get_if<Value>(&value)) {
    // Null is let through here for every optional kind, Uuid and Callable included, since none
    // travels as a null property-list value.
    if (optional_ && plist->isNull()) return true;
    return plistKindMatches(kind_, *plist);
  }
  if (std::holds_alternative<UuidBytes>(value)) return kind_ == Kind::Uuid;
  // What is left is a callable reference. It carries no parameter types to compare, so parameters_
  // plays no part in the match.
  return kind_ == Kind::Callable;
}

std::optional<WireValue> ArgumentType::conform(const WireValue& value) const {
  if (matches(value)) return value;
  const auto* plist = std::get_if<Value>(&value);
  if (!plist) return std::nullopt;
  // The value must survive the change of sign type: 3 becomes unsigned 3, but -3 has no unsigned
  // form and falls through to none.
  if (kind_ == Kind::Unsigned && plist->type() == Value::Type::Integer) {
    if (auto u = plist->asUInt64()) return Value(static_cast<unsigned long long>(*u));
  }
  if (kind_ == Kind::Signed && plist->type() == Value::Type::Unsigned) {
    if (auto s = plist->asInt64()) return Value(static_cast<long long>(*s));
  }
  return std::nullopt;
}

// Nested types are described recursively: an optional callable taking a string and optional data
// gives "callable(string, data?)?".
std::string ArgumentType::describe() const {
  std::string text = kindName(kind_);
  if (kind_ == Kind::Callable) {
    text += "(";
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      if (i) text += ", ";
      text += parameters_[i].describe();
    }
    text += ")";
  }
  if (optional_) text += "?";
  return text;
}

bool matchesAll(const std::vector<ArgumentType>& types, const std::vector<WireValue>& values) {
  // Checked first, because the loop indexes values by the size of types.
  if (types.size() != values.size()) return false;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (!types[i].matches(values[i])) return false;
  return true;
}

Interface::Interface(std::string name, std::vector<Method> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {}

// Searches in declaration order, so the first of two equal selectors wins. The pointer leads into
// methods_ and must not outlive this Interface.
const Method* Interface::find(const std::string& selector) const {
  for (const auto& method : methods_)
    if (method.selector == selector) return &method;
  return nullptr;
}

}  // namespace vorne::qrel
