#pragma once
// The 64-bit key of a plugin's table: derived from the plugin's name, so that
// each executable has its own key and a build is reproducible.

#include <cstdint>
#include <string_view>

namespace valdrin::scrambler {

// No key byte is zero: a zero byte would leave every eighth byte plain.
std::uint64_t tableKey(std::string_view pluginName);

}  // namespace valdrin::scrambler
