// Mount points are paths that users choose (their own mounts, or names with
// any escapes): every line of the table must parse or be left out, never crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/volumes/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    vorne::parseMountInfoLine(std::string(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
