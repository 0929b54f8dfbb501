#pragma once
// Conversions between network and host byte order. The host's order is
// decided once, at first use; each conversion is bound once and read-only
// afterwards, so any thread may call them.

#include <cstdint>

namespace valdrin::engine {

std::uint16_t networkToHost16(std::uint16_t value);
std::uint32_t networkToHost32(std::uint32_t value);
std::uint64_t networkToHost64(std::uint64_t value);
std::uint16_t hostToNetwork16(std::uint16_t value);
std::uint32_t hostToNetwork32(std::uint32_t value);
std::uint64_t hostToNetwork64(std::uint64_t value);

}  // namespace valdrin::engine
