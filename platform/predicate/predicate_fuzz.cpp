// Any text must either compile or raise a predicate exception, and a
// compiled predicate must evaluate or raise, never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/predicate/predicate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    vorne::Predicate predicate = vorne::Predicate::compile(text);
    vorne::Value record(vorne::Dictionary{{"name", vorne::Value("Invoice.PDF")}, {"size", vorne::Value(2048)}});
    predicate.evaluate(record);
    predicate.evaluate(text);
    vorne::Predicate::compile(predicate.format());
  } catch (const vorne::PredicateException&) {
  }
  return 0;
}
