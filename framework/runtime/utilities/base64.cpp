/*
 * Decodes Base64 and checks UTF-8, reporting bad input as an empty optional or false. Every decode
 * goes through decodeBase64, which checks length, alphabet and padding before OpenSSL sees the
 * text; the lenient form filters the text first, and fromBase64 adds a UTF-8 check on the result.
 */
#include "framework/runtime/utilities/base64.h"

#include <openssl/evp.h>
#include <unicode/utf8.h>

namespace valdrin {
namespace {

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// OpenSSL's block decoder skips surrounding white space and does not tell
// how much padding it saw, so the strict form is checked here first.
std::optional<std::size_t> paddingOfStrictText(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // At most two trailing "=" count as padding, so a third one, or one inside the text, is refused
  // here: "====" fails at its second character.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isAlphabet(text[i])) return std::nullopt;
  }
  return padding;
}

}  // namespace

std::optional<vorne::Data> decodeBase64(std::string_view text) {
  const auto padding = paddingOfStrictText(text);
  if (!padding) return std::nullopt;
  if (text.empty()) return vorne::Data{};
  vorne::Data bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0 || static_cast<std::size_t>(length) != bytes.size()) return std::nullopt;
  // OpenSSL turns each four characters into three bytes and decodes padding as zero bits. "TQ=="
  // gives three bytes, and taking off two for the padding leaves "M".
  bytes.resize(bytes.size() - *padding);
  return bytes;
}

std::optional<vorne::Data> decodeBase64IgnoringOtherBytes(std::string_view text) {
  std::string alphabetOnly;
  alphabetOnly.reserve(text.size());
  for (char c : text) {
    if (isAlphabet(c) || c == '=') alphabetOnly.push_back(c);
  }
  return decodeBase64(alphabetOnly);
}

bool isValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    // U8_NEXT moves offset past what it read, so the loop always advances, and sets c negative for
    // an ill-formed sequence.
    U8_NEXT(data, offset, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::string> fromBase64(std::string_view text) {
  const auto bytes = decodeBase64(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace valdrin
