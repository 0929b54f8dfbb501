#pragma once
// Texts a plugin takes from its scrambled table. A getter that gives nothing
// means the table was never descrambled: the plugin cannot know what to look
// for, so the process stops at once rather than scan for nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace valdrin {

using StringTableGetter = const char* (*)();
using StringTableIndexedGetter = const char* (*)(std::int32_t);
using StringTableCount = std::int32_t (*)();

// The entry's text (UTF-8). Plugins keep the result in a function-local
// static, so it is made once on first use.
std::string makeStringConstant(StringTableGetter getter);

// Every entry of an indexed table in table order, each passed through
// `transform` when one is given (tilde expansion, for example).
std::vector<std::string> stringListFromTable(StringTableCount count, StringTableIndexedGetter entry,
                                             const std::function<std::string(std::string)>& transform = {});

}  // namespace valdrin
