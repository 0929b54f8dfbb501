/*
 * Turns integers of 16, 32 and 64 bits between network and host order: a little-endian host
 * reverses their bytes, another returns them as they are. Each public function passes to convert,
 * whose template instance for that width picks the conversion on its first call and keeps it.
 */
#include "engine/utilities/procinfo/byte_order.h"

#include <bit>

namespace valdrin::engine {
namespace {

bool hostIsLittleEndian() {
  static const bool little = std::endian::native == std::endian::little;
  return little;
}

template <typename T>
T identity(T value) {
  return value;
}

std::uint16_t swapped(std::uint16_t value) { return __builtin_bswap16(value); }
std::uint32_t swapped(std::uint32_t value) { return __builtin_bswap32(value); }
std::uint64_t swapped(std::uint64_t value) { return __builtin_bswap64(value); }

// Network order is big-endian, so both directions are the same conversion.
template <typename T>
T convert(T value) {
  // There is one static per T, and its initialisation is thread-safe. The cast selects the
  // overload of swapped for T; on a little-endian host the 16-bit 0x1F90 becomes 0x901F.
  static T (*const conversion)(T) = hostIsLittleEndian() ? static_cast<T (*)(T)>(&swapped) : &identity<T>;
  return conversion(value);
}

}  // namespace

std::uint16_t networkToHost16(std::uint16_t value) { return convert(value); }
std::uint32_t networkToHost32(std::uint32_t value) { return convert(value); }
std::uint64_t networkToHost64(std::uint64_t value) { return convert(value); }
std::uint16_t hostToNetwork16(std::uint16_t value) { return convert(value); }
std::uint32_t hostToNetwork32(std::uint32_t value) { return convert(value); }
std::uint64_t hostToNetwork64(std::uint64_t value) { return convert(value); }

}  // namespace valdrin::engine
