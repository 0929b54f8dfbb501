#pragma once
// Checks run on untrusted property-list bytes before libplist parses them.
// libplist 2.2 recurses once per nesting level (reading binary, and freeing any
// tree) and copies every shared object of a binary list at each reference, so a
// few hundred crafted bytes can exhaust the stack or expand exponentially. These
// checks bound the nesting depth and the expanded size first; they throw
// PropertyListError.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorne {

inline constexpr std::size_t kMaxPropertyListDepth = 512;

void checkXmlPropertyListDepth(std::span<const std::uint8_t> bytes);
void checkBinaryPropertyListShape(std::span<const std::uint8_t> bytes);

}  // namespace vorne
