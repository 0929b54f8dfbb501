/*
 * Turns table getters into owned strings, singly or as a list, and aborts the process when a
 * getter returns null.
 */
#include "plugins/frame/string_constants.h"

#include <cstdio>
#include <cstdlib>

namespace valdrin {
namespace {

[[noreturn]] void stopWithoutTable() {
  std::fputs("Fatal error: a plugin string table entry was read before it was descrambled\n", stderr);
  std::abort();
}

}  // namespace

std::string makeStringConstant(StringTableGetter getter) {
  const char* text = getter();
  // Must come before the return, since building a std::string from a null pointer is undefined.
  if (text == nullptr) stopWithoutTable();
  return text;
}

std::vector<std::string> stringListFromTable(StringTableCount count, StringTableIndexedGetter entry,
                                             const std::function<std::string(std::string)>& transform) {
  std::vector<std::string> list;
  const std::int32_t total = count();
  for (std::int32_t index = 0; index < total; ++index) {
    const char* text = entry(index);
    if (text == nullptr) stopWithoutTable();
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    list.emplace_back(transform ? transform(text) : std::string(text));
  }
  return list;
}

}  // namespace valdrin
