/*
 * Splits a URL's text into scheme, host and port by cutting views off the front of one string.
 * parseURL first checks the alphabet and escapes of the whole text, then takes the scheme, then
 * the authority after "//", and last the user information, host and port inside that authority.
 * Nothing is decoded or changed in case; path, query and fragment are checked but kept only within
 * absoluteString.
 */
#include "framework/system/network/url_parsing.h"

#include <cctype>
#include <string_view>

namespace valdrin {
namespace {

// The cast keeps bytes above 0x7F from reaching the <cctype> call as negative values, which would
// be undefined behaviour.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isURLCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(text[i])) return false;
    // The length test comes first: for a text ending in "%4", i + 2 equals the size, so the text
    // is refused before text[i + 2] is read.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

std::size_t schemeLength(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::optional<std::int64_t> parsePort(std::string_view digits, bool& valid) {
  valid = true;
  if (digits.empty()) return std::nullopt;
  std::int64_t port = 0;
  for (const char c : digits) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      valid = false;
      return std::nullopt;
    }
    port = port * 10 + (c - '0');
    // Tested after each digit, so port is at most 655359 here and a long run of digits cannot
    // overflow.
    if (port > 65535) {
      valid = false;
      return std::nullopt;
    }
  }
  return port;
}

}  // namespace

std::optional<VDURL> parseURL(const std::string& text) {
  if (text.empty() || !validEscapes(text)) return std::nullopt;
  VDURL url;
  url.absoluteString = text;
  std::string_view rest = text;
  if (const std::size_t length = schemeLength(rest); length > 0) {
    url.scheme = std::string(rest.substr(0, length));
    rest.remove_prefix(length + 1);
  }
  std::string_view authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Brackets belong only around an IP literal host.
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  // User information must go before the port is looked for, or the ":" in "user:pw@h" would be
  // taken for the port's.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    // A close of 1 is the empty literal "[]".
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
      hasPort = true;
    }
  }
  if (host.find_first_of("[]@") != std::string_view::npos) return std::nullopt;
  if (hasPort) {
    bool valid = true;
    url.port = parsePort(portText, valid);
    if (!valid) return std::nullopt;
  }
  if (!host.empty()) url.host = std::string(host);
  return url;
}

}  // namespace valdrin
