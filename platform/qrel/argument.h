#pragma once
// What a message carries from the caller's point of view: property-list
// values, UUIDs and callables. Everything is copied across the connection;
// a callable crosses as a reference that the receiver can call back.

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/values/uuid.h"
#include "platform/values/value.h"

namespace vorne::qrel {

class Argument;

// Something the peer (or this process) can call with values. A reply callable
// and a kept callable argument are both Callables; calling one whose
// connection has ended is a logged no-op. Safe to call from any thread.
class Callable {
 public:
  virtual ~Callable() = default;
  virtual void call(std::vector<Argument> values) = 0;
};

using CallablePtr = std::shared_ptr<Callable>;

// A local function as a callable, to pass as an argument.
CallablePtr makeCallable(std::function<void(std::vector<Argument>)> function);

class Argument {
 public:
  Argument() = default;
  Argument(Value value) : storage_(std::move(value)) {}
  Argument(UUID uuid) : storage_(uuid) {}
  Argument(CallablePtr callable) : storage_(std::move(callable)) {}
  // Anything a Value can be made from (numbers, strings, dictionaries ...).
  template <typename T>
    requires(std::is_constructible_v<Value, T> && !std::is_same_v<std::decay_t<T>, Value> &&
             !std::is_same_v<std::decay_t<T>, Argument>)
  Argument(T&& value) : storage_(Value(std::forward<T>(value))) {}

  const Value* value() const { return std::get_if<Value>(&storage_); }
  const UUID* uuid() const { return std::get_if<UUID>(&storage_); }
  const CallablePtr* callable() const { return std::get_if<CallablePtr>(&storage_); }

 private:
  std::variant<Value, UUID, CallablePtr> storage_;
};

}  // namespace vorne::qrel
