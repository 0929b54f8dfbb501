#include "framework/runtime/utilities/printed_text.h"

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

}  // namespace valdrin
