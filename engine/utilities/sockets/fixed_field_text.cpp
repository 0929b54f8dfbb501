/*
 * Looks for the NUL only inside the span, so a completely filled field is taken whole before its
 * UTF-8 is repaired.
 */
#include "engine/utilities/sockets/fixed_field_text.h"

#include <algorithm>
#include <string_view>

#include "framework/runtime/utilities/hex.h"

namespace valdrin::engine {

std::string fixedFieldText(std::span<const char> field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return repairedUtf8(std::string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

}  // namespace valdrin::engine
