#include "framework/runtime/utilities/hex.h"

#include <cstdio>

#include <unicode/unistr.h>

namespace valdrin {

std::vector<std::string> hexByteStrings(const vorne::Data& data, const char* format) {
  std::vector<std::string> strings;
  strings.reserve(data.size());
  for (const std::uint8_t byte : data) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(byte));
    strings.emplace_back(buffer, length < 0 ? 0 : std::min<std::size_t>(length, sizeof buffer - 1));
  }
  return strings;
}

std::string toHexString(const vorne::Data& data, bool upperCase) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upperCase ? kUpper : kLower;
  // Same result as joining hexByteStrings("%02x"), without a string per byte:
  // digests of large files and certificate fields go through here often.
  std::string text;
  text.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::string repairedUtf8(std::string_view bytes) {
  // ICU's UTF-8 conversion substitutes U+FFFD for every ill-formed sequence.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  std::string repaired;
  text.toUTF8String(repaired);
  return repaired;
}

std::string CharArrayToString(const char* characters) {
  if (characters == nullptr) return {};
  return repairedUtf8(characters);
}

}  // namespace valdrin
