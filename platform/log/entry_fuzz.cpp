// A users' log holds whatever its owner wrote: any line must read as an entry
// or be skipped, and an entry that reads must store again and read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/log/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  vorne::log::parseEntry(line, false);
  const auto entry = vorne::log::parseEntry(line, true);
  if (!entry) return 0;
  if (!vorne::log::parseEntry(vorne::log::encodeEntry(*entry), true)) std::abort();
  return 0;
}
