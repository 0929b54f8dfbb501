#pragma once
// Text of a fixed character field of a kernel record (a name or a path).

#include <span>
#include <string>

namespace valdrin::engine {

// The bytes up to the first NUL, never beyond the field's end, as UTF-8 with
// invalid sequences replaced by U+FFFD.
std::string fixedFieldText(std::span<const char> field);

}  // namespace valdrin::engine
