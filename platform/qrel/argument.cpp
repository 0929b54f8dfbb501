/*
 * Wraps a plain function as a Callable that runs it directly on the calling thread.
 */
#include "platform/qrel/argument.h"

namespace vorne::qrel {
namespace {

class LocalCallable : public Callable {
 public:
  explicit LocalCallable(std::function<void(std::vector<Argument>)> function) : function_(std::move(function)) {}
  void call(std::vector<Argument> values) override {
    // Calling an empty std::function would throw bad_function_call, so an empty one does nothing.
    if (function_) function_(std::move(values));
  }

 private:
  std::function<void(std::vector<Argument>)> function_;
};

}  // namespace

CallablePtr makeCallable(std::function<void(std::vector<Argument>)> function) {
  return std::make_shared<LocalCallable>(std::move(function));
}

}  // namespace vorne::qrel
