#pragma once
// A memory region's protection: an option set over the kernel's VM
// protection bits.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace valdrin {

struct Protection {
  std::uint32_t rawValue = 0;

  static constexpr std::uint32_t read = 1;
  static constexpr std::uint32_t write = 2;
  static constexpr std::uint32_t execute = 4;

  constexpr Protection() = default;
  constexpr explicit Protection(std::uint32_t raw) : rawValue(raw) {}
  // Protection{Protection::read, Protection::execute}
  constexpr Protection(std::initializer_list<std::uint32_t> members) {
    for (const auto member : members) rawValue |= member;
  }

  constexpr bool contains(std::uint32_t member) const { return (rawValue & member) == member; }

  // "r-x", "rw-", "---".
  std::string description() const {
    return std::string(contains(read) ? "r" : "-") + (contains(write) ? "w" : "-") + (contains(execute) ? "x" : "-");
  }

  friend constexpr bool operator==(const Protection&, const Protection&) = default;
};

}  // namespace valdrin
