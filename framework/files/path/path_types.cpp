/*
 * Accepts a raw value only when it equals one declared flag: 0x40 gives userApproved, while 0, 0x3
 * and 0x400 give nothing.
 */
#include "framework/files/path/path_types.h"

#include <bit>

namespace valdrin {

std::optional<QuarantineFlag> quarantineFlagFromRawValue(std::uint32_t rawValue) {
  if (!std::has_single_bit(rawValue) || rawValue > static_cast<std::uint32_t>(QuarantineFlag::track)) {
    return std::nullopt;
  }
  return static_cast<QuarantineFlag>(rawValue);
}

}  // namespace valdrin
