// Outside text (labels, names, paths from machines malware controls) that the
// declaration dump and the tools print: any bytes give printable text that
// carries no control character, so it can neither steer the terminal nor
// forge lines of the output.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dsl/text/printable_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char byte : valdrin::dsl::printableText(text)) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7f) std::abort();
  }
  return 0;
}
