#pragma once
// The certificate paths a Dalvex job carries in its program arguments: an
// argument of at least 30 bytes that is strict Base64 of a JSON object with
// "configs" (an array of objects) and "cert" (a text).

#include <string>
#include <vector>

namespace valdrin::dalvex {

// Shorter arguments are never decoded.
inline constexpr std::size_t kMinimumPayloadSize = 30;

// The "cert" text of every argument that is such a payload, in argument
// order; any other argument is passed over without a word.
std::vector<std::string> certificatePathsFromArguments(const std::vector<std::string>& arguments);

}  // namespace valdrin::dalvex
