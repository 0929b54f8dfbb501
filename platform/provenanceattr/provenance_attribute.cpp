/*
 * Converts a provenance record to and from its 11-byte little-endian form. decode and encode use
 * the same offsets, so a layout change must touch both.
 */
#include "platform/provenanceattr/provenance_attribute.h"

namespace vorne::provenanceattr {

std::optional<ProvenanceTrackingAttributes> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kRecordSize) return std::nullopt;
  ProvenanceTrackingAttributes record;
  record.version = bytes[0];
  record.flags = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
  record.index = 0;
  // Each byte is widened to 64 bits before the shift, since shifting an int by up to 56 bits is
  // undefined.
  for (std::size_t i = 0; i < 8; ++i) record.index |= static_cast<std::uint64_t>(bytes[3 + i]) << (8 * i);
  return record;
}

std::array<std::uint8_t, kRecordSize> encode(const ProvenanceTrackingAttributes& record) {
  std::array<std::uint8_t, kRecordSize> bytes{};
  bytes[0] = record.version;
  bytes[1] = static_cast<std::uint8_t>(record.flags & 0xFF);
  bytes[2] = static_cast<std::uint8_t>(record.flags >> 8);
  for (std::size_t i = 0; i < 8; ++i) bytes[3 + i] = static_cast<std::uint8_t>(record.index >> (8 * i));
  return bytes;
}

}  // namespace vorne::provenanceattr
