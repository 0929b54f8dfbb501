// A process names its own mappings (a file of any name, memfd names), so the
// lines of its maps file are the process's word: each must parse or be refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/memory/region_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    vorne::memory::parseMapsLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
