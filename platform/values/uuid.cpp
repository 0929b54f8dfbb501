#include "platform/values/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace vorne {

UUID UUID::random() {
  Bytes bytes;
  uuid_generate_random(bytes.data());
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  // libuuid reads a NUL-terminated string: check the length here so that a
  // longer text, or one with an embedded NUL, is never cut down to a valid prefix.
  constexpr std::size_t kTextLength = 36;
  if (text.size() != kTextLength) return std::nullopt;
  char terminated[kTextLength + 1];
  std::memcpy(terminated, text.data(), kTextLength);
  terminated[kTextLength] = '\0';
  Bytes bytes;
  if (std::strlen(terminated) != kTextLength || uuid_parse(terminated, bytes.data()) != 0) return std::nullopt;
  return UUID(bytes);
}

std::string UUID::text() const {
  char buffer[37];
  uuid_unparse_upper(bytes_.data(), buffer);
  return buffer;
}

}  // namespace vorne

std::size_t std::hash<vorne::UUID>::operator()(const vorne::UUID& uuid) const noexcept {
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, uuid.bytes().data(), 8);
  std::memcpy(&low, uuid.bytes().data() + 8, 8);
  return std::hash<std::uint64_t>{}(high ^ (low * 0x9e3779b97f4a7c15ULL));
}
