#pragma once
// What the engine's readers and writers of the network preferences share: the
// client name they open the preferences under and how they read a flag.

#include <optional>

#include "platform/values/value.h"

namespace valdrin::engine {

// The client name of every network-preferences handle the engine opens.
inline constexpr const char* kZNKPreferencesClientName = "com.orvel.ZNK";

// A Boolean, or a number that is exactly 0 or 1 (the store writes flags as
// numbers); anything else, the text "1" included, is no flag. A null pointer
// (a missing entry) is none.
std::optional<bool> networkPreferencesFlag(const vorne::Value* value);

}  // namespace valdrin::engine
