#pragma once
// Reading a URL's text into its parts (RFC 3986's generic syntax).

#include <optional>
#include <string>

#include "framework/system/network/network_settings_protocols.h"

namespace valdrin {

// None when the text is not a URL or relative reference: a character outside
// the URL alphabet (blanks and control characters included), a bad escape,
// brackets anywhere but around an IP literal host, or a port that is not a
// number up to 65535. An empty port ("http://h:/") is no port.
std::optional<VDURL> parseURL(const std::string& text);

}  // namespace valdrin
