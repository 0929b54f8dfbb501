#pragma once
// A text kept out of plain sight in plugin source by writing it as a standard
// Base64 literal; the object holds the decoded bytes and gives the text back
// on demand:
//
//   const VDObfuscatedString agent = "Y29tLmV4YW1wbGUuYWdlbnQ=";
//   logger.info(!agent, true);
//
// A literal that is not strict standard Base64, and bytes that are not UTF-8
// when read back, are programming errors of the plugin's author: they end the
// process at once (abort), the first when the object is made, the second
// when it is read.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/values/value.h"

namespace valdrin {

class VDObfuscatedString {
 public:
  // The Base64 text (padding required; no blanks or line breaks).
  VDObfuscatedString(const char* base64Text);  // NOLINT: written as a string literal on purpose
  // Bytes kept as they are: plain bytes, not Base64.
  explicit VDObfuscatedString(vorne::Data bytes);
  VDObfuscatedString(std::initializer_list<std::uint8_t> bytes);
  virtual ~VDObfuscatedString() = default;

  VDObfuscatedString(const VDObfuscatedString&) = default;
  VDObfuscatedString& operator=(const VDObfuscatedString&) = default;

  virtual const vorne::Data& obfuscated() const { return obfuscated_; }
  virtual void setObfuscated(vorne::Data bytes) { obfuscated_ = std::move(bytes); }

  // The bytes as UTF-8 text.
  virtual std::string deobfuscate() const;

  friend std::string operator!(const VDObfuscatedString& string) { return string.deobfuscate(); }
  friend bool operator==(const VDObfuscatedString& a, const VDObfuscatedString& b) {
    return a.obfuscated() == b.obfuscated();
  }

 private:
  vorne::Data obfuscated_;
};

}  // namespace valdrin
