#pragma once
// The provenance record the Vorne machine keeps on a file: the extended
// attribute "com.orvel.provenance" (on Linux "user.com.orvel.provenance"),
// exactly 11 bytes, packed, little-endian:
//   offset 0, 1 byte:  version (only 1 is understood)
//   offset 1, 2 bytes: flags (not interpreted)
//   offset 3, 8 bytes: index, the entry's identifier in the provenance store

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorne::provenanceattr {

inline constexpr const char* kAttributeName = "com.orvel.provenance";
inline constexpr std::size_t kRecordSize = 11;
inline constexpr std::uint8_t kCurrentVersion = 1;

struct ProvenanceTrackingAttributes {
  std::uint8_t version = kCurrentVersion;
  std::uint16_t flags = 0;
  std::uint64_t index = 0;

  friend bool operator==(const ProvenanceTrackingAttributes&, const ProvenanceTrackingAttributes&) = default;
};

// The record of exactly kRecordSize bytes (any version); nothing for any other size.
std::optional<ProvenanceTrackingAttributes> decode(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kRecordSize> encode(const ProvenanceTrackingAttributes& record);

}  // namespace vorne::provenanceattr
