#pragma once
// The marketing version of the bundle that holds this program.

#include <optional>
#include <string>

namespace valdrin {

// The short version string ("CFBundleShortVersionString") of the main
// bundle's "Contents/Info.plist" when it is a text. The main bundle of a
// program at ".../<name>/Contents/<folder>/<program>" is ".../<name>"; a
// program outside a bundle, an unreadable list or a missing key give none.
std::optional<std::string> mainBundleShortVersion();

}  // namespace valdrin
