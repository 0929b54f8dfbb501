/*
 * Copies the text byte by byte; "\" is escaped too, as \x5c, so a literal "\x" cannot pass for an
 * escape. Bytes from 0x80 up stay.
 */
#include "dsl/text/printable_text.h"

namespace valdrin::dsl {

std::string printableText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace valdrin::dsl
