#pragma once
// The proxy auto-configuration address the Yeth malware sets on network
// services: a script with a ten-character name fetched from port 5555 of the
// local machine. Both the Yeth families (to find it) and the remediation that
// removes it use this one definition.

#include <string>

namespace valdrin::engine {

// http://127.0.0.1:5555/ + ten ASCII letters or digits (captured) + ".js?ip=",
// dots and question mark literal; case-sensitive and not anchored, so text
// around it does not matter.
inline constexpr const char* kYethAutoConfigPattern = R"(http://127\.0\.0\.1:5555/([a-zA-Z0-9]{10})\.js\?ip=)";

// Whether the pattern matches anywhere in `url` (an address that is no valid
// UTF-8 is searched with its bad bytes replaced).
bool isYethAutoConfigURL(const std::string& url);

}  // namespace valdrin::engine
