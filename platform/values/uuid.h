#pragma once
// A UUID value over libuuid. Its text form is the 36-character hyphenated
// upper-case form in which pipeline identifiers travel
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorne {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The all-zero UUID.
  UUID() = default;
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A new random (version 4) UUID.
  static UUID random();

  // Parses the 36-character hyphenated form, in either case. Anything else
  // (braces, missing hyphens, surrounding blanks, other lengths) gives nothing.
  static std::optional<UUID> parse(std::string_view text);

  std::string text() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace vorne

template <>
struct std::hash<vorne::UUID> {
  std::size_t operator()(const vorne::UUID& uuid) const noexcept;
};
