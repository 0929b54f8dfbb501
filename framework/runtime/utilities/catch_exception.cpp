/*
 * Runs a callback and turns a predicate exception into a stored error value; evaluate compiles and
 * runs its predicate inside such a callback and throws the stored value to its caller.
 */
#include "framework/runtime/utilities/catch_exception.h"

#include "platform/predicate/predicate.h"

namespace valdrin {

bool catchException(const std::function<void()>& block, std::optional<ExceptionError>* error) {
  try {
    block();
    return true;
  } catch (const vorne::PredicateException& exception) {
    if (error != nullptr) error->emplace(exception.name(), exception.reason(), exception.userInfo());
    return false;
  }
}

bool evaluate(const std::string& format, const std::string& object) {
  bool result = false;
  std::optional<ExceptionError> error;
  const bool finished = catchException(
      [&] {
        const vorne::Predicate predicate = vorne::Predicate::compile(format);
        result = predicate.evaluate(std::string_view(object));
      },
      &error);
  // A false answer with a non-null slot means the slot was filled, so it can be dereferenced.
  if (!finished) throw *error;
  return result;
}

}  // namespace valdrin
