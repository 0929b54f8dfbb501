#pragma once
// The processor architectures an opaque signature can be computed for.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace valdrin {

class VDCodeSignatureArchitecture {
 public:
  enum Case { arm64, arm64e, x86_64, x86_64h, i386 };

  constexpr VDCodeSignatureArchitecture(Case value) : value_(value) {}

  // Exact match of a raw value; any other text gives none.
  static std::optional<VDCodeSignatureArchitecture> fromRawValue(std::string_view rawValue);
  // Every case, in the order opaque signatures are tried.
  static const std::array<VDCodeSignatureArchitecture, 5>& allCases();

  constexpr Case value() const { return value_; }
  std::string rawValue() const;

  friend constexpr bool operator==(VDCodeSignatureArchitecture a, VDCodeSignatureArchitecture b) {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

}  // namespace valdrin

template <>
struct std::hash<valdrin::VDCodeSignatureArchitecture> {
  std::size_t operator()(valdrin::VDCodeSignatureArchitecture architecture) const {
    return std::hash<std::string>{}(architecture.rawValue());
  }
};
