#pragma once
// The adware's payload texts built from harmless bytes, for the host tests
// and the planting programs: Base64 text (OpenSSL's encoder) of a block that
// begins with an executable's header bytes and carries the loader markers.

#include <openssl/evp.h>

#include <string>

namespace valdrin::engine::testing {

inline std::string base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The text broken into lines of 76 characters, as mail and many tools write it.
inline std::string wrapped(const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\r\n";
  return lines;
}

// The header bytes of a 32-bit and of a 64-bit Intel executable, as the
// payload markers describe them.
inline std::string header32() { return std::string("\xCE\xFA\xED\xFE\x07\x00\x00\x00\x03", 9); }
inline std::string header64() { return std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8); }

// A harmless block that begins like such an executable and carries the
// loader markers; nothing in it runs.
inline std::string loaderBlock(const std::string& header) {
  return header + std::string(24, '\0') + "valdrin test block EVP_aes_256_cbc and /usr/bin/python";
}

}  // namespace valdrin::engine::testing
