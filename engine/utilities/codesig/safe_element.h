#pragma once
// Checked access into a list, for family code that reads positional values
// (program arguments, signing-information lists) it does not control.

#include <cstddef>
#include <optional>
#include <vector>

namespace valdrin::engine {

// The element at `index`, or nothing when the index is negative or not below
// the element count.
template <typename T>
std::optional<T> safeElement(const std::vector<T>& list, std::ptrdiff_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

}  // namespace valdrin::engine
