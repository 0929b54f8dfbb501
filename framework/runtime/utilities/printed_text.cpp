/*
 * Builds a double-quoted literal byte by byte. Characters beyond ASCII pass unchanged, since their
 * UTF-8 bytes are all 0x80 or above and match no escape.
 */
#include "framework/runtime/utilities/printed_text.h"

#include <cstdio>

namespace valdrin {

std::string printedTextLiteral(const std::string& text) {
  std::string printed = "\"";
  printed.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '"' || c == '\\') printed += '\\';
    printed += c;
  }
  return printed + "\"";
}

std::string debugTextLiteral(const std::string& text) {
  std::string printed = "\"";
  printed.reserve(text.size() + 2);
  for (const char c : text) {
    // Where char is signed, the first byte of "é" (0xC3) is negative and would count as below
    // 0x20; the unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': printed += "\\\""; break;
      case '\\': printed += "\\\\"; break;
      case '\t': printed += "\\t"; break;
      case '\n': printed += "\\n"; break;
      case '\r': printed += "\\r"; break;
      case '\0': printed += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          printed += escaped;
        } else {
          printed += c;
        }
    }
  }
  return printed + "\"";
}

}  // namespace valdrin
