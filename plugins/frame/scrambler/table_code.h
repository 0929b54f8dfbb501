#pragma once
// The C++ code of a scrambled table: a header declaring the plugin's getters
// and a source holding the buffers, their scrambled bytes, the key, the
// descrambling routine and the load-time call to it.

#include <cstdint>
#include <string>

#include "plugins/frame/scrambler/table_source.h"

namespace valdrin::scrambler {

std::string tableHeader(const PlainTable& table);
// `headerInclude` is the path the source includes the header by.
std::string tableSource(const PlainTable& table, std::uint64_t key, const std::string& headerInclude);

}  // namespace valdrin::scrambler
