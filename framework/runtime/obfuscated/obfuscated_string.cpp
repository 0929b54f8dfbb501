/*
 * Stores bytes, decoded from Base64 or taken as given, and hands them back as text. Bad Base64
 * stops the process at construction, while bad UTF-8 is noticed only on reading.
 */
#include "framework/runtime/obfuscated/obfuscated_string.h"

#include <cstdlib>

#include "framework/runtime/utilities/base64.h"

namespace valdrin {

VDObfuscatedString::VDObfuscatedString(const char* base64Text) {
  // A null pointer is treated like undecodable text and ends in the same abort.
  auto bytes = base64Text != nullptr ? decodeBase64(base64Text) : std::nullopt;
  if (!bytes) std::abort();
  obfuscated_ = std::move(*bytes);
}

VDObfuscatedString::VDObfuscatedString(vorne::Data bytes) : obfuscated_(std::move(bytes)) {}

VDObfuscatedString::VDObfuscatedString(std::initializer_list<std::uint8_t> bytes) : obfuscated_(bytes) {}

std::string VDObfuscatedString::deobfuscate() const {
  std::string text(obfuscated().begin(), obfuscated().end());
  if (!isValidUtf8(text)) std::abort();
  return text;
}

}  // namespace valdrin
