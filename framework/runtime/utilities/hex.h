#pragma once
// Hex text of byte buffers, and text from C character arrays.

#include <string>
#include <vector>

#include "platform/values/value.h"

namespace valdrin {

// Each byte as two hex digits ("%02X" when upperCase, else "%02x"), joined
// without separator; an empty buffer gives "".
std::string toHexString(const vorne::Data& data, bool upperCase);

// One string per byte made with a printf format that takes the byte as its
// single unsigned argument ("%02x", "%02X:", ...). The format must come from
// the program itself, never from outside input.
std::vector<std::string> hexByteStrings(const vorne::Data& data, const char* format);

// The text of a nul-terminated character array, decoded as UTF-8 with invalid
// sequences replaced by U+FFFD. A null pointer gives "".
std::string CharArrayToString(const char* characters);

// The bytes as UTF-8 text with invalid sequences replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace valdrin
