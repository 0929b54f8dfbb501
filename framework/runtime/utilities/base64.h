#pragma once
// Strict standard Base64: the alphabet A-Z a-z 0-9 + /, padding required, and
// no other character anywhere (a line break or a blank makes the text invalid).

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/value.h"

namespace valdrin {

// The decoded bytes, or none when the text is not strict standard Base64.
std::optional<vorne::Data> decodeBase64(std::string_view text);

// The same after dropping every byte outside the alphabet and "=" (line
// breaks, blanks, noise), as texts wrapped for mail or files are read; none
// when what is left is not strict standard Base64 (a truncated last group).
std::optional<vorne::Data> decodeBase64IgnoringOtherBytes(std::string_view text);

// The decoded bytes as UTF-8 text; none when the Base64 or the UTF-8 is invalid.
std::optional<std::string> fromBase64(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace valdrin
