#pragma once
// An interface: the selectors of a protocol with the declared type of every
// argument, of every callable argument's parameters and of the reply. Both
// ends check each message against it; a message that does not conform is
// never delivered.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qrel/wire_value.h"

namespace vorne::qrel {

class ArgumentType {
 public:
  enum class Kind {
    Any,  // any property-list value (not a UUID or a callable)
    Null, Boolean, Signed, Unsigned, Real, String, Data, Date, Uuid, Array, Dictionary, Callable,
  };

  static ArgumentType any() { return ArgumentType(Kind::Any); }
  static ArgumentType boolean() { return ArgumentType(Kind::Boolean); }
  static ArgumentType signedInteger() { return ArgumentType(Kind::Signed); }
  static ArgumentType unsignedInteger() { return ArgumentType(Kind::Unsigned); }
  static ArgumentType real() { return ArgumentType(Kind::Real); }
  static ArgumentType string() { return ArgumentType(Kind::String); }
  static ArgumentType data() { return ArgumentType(Kind::Data); }
  static ArgumentType date() { return ArgumentType(Kind::Date); }
  static ArgumentType uuid() { return ArgumentType(Kind::Uuid); }
  static ArgumentType array() { return ArgumentType(Kind::Array); }
  static ArgumentType dictionary() { return ArgumentType(Kind::Dictionary); }
  // A callable the receiver may keep and call with values of these types.
  static ArgumentType callable(std::vector<ArgumentType> parameters) {
    ArgumentType type(Kind::Callable);
    type.parameters_ = std::move(parameters);
    return type;
  }

  // The same type, also allowing none (a null value) in its place.
  ArgumentType orNone() const {
    ArgumentType type = *this;
    type.optional_ = true;
    return type;
  }

  Kind kind() const { return kind_; }
  bool allowsNone() const { return optional_; }
  const std::vector<ArgumentType>& parameters() const { return parameters_; }

  // Whether a value as it stands on the wire has this type. Integers must
  // carry the declared signedness: a forged tag is a mismatch.
  bool matches(const WireValue& value) const;

  // For a sender: the value in the declared form (a non-negative signed
  // integer where an unsigned one is declared, and the reverse), or none when
  // it cannot have this type.
  std::optional<WireValue> conform(const WireValue& value) const;

  std::string describe() const;

 private:
  explicit ArgumentType(Kind kind) : kind_(kind) {}
  Kind kind_;
  bool optional_ = false;
  std::vector<ArgumentType> parameters_;
};

struct Method {
  std::string selector;
  std::vector<ArgumentType> arguments;
  // The parameters of the reply callable, when the method takes one; it is
  // passed apart from the arguments and answered with a reply frame.
  std::optional<std::vector<ArgumentType>> reply;
};

// True when the values match the types one for one.
bool matchesAll(const std::vector<ArgumentType>& types, const std::vector<WireValue>& values);

class Interface {
 public:
  Interface(std::string name, std::vector<Method> methods);

  const std::string& name() const { return name_; }
  const Method* find(const std::string& selector) const;
  const std::vector<Method>& methods() const { return methods_; }

 private:
  std::string name_;
  std::vector<Method> methods_;
};

}  // namespace vorne::qrel
