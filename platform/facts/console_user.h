#pragma once
// The user sitting at the machine's graphical console.

#include <optional>
#include <string>

namespace vorne {

// Where the machine records its console user: an XML property list whose
// top-level dictionary holds the user's name under "Name" (and "UID", "GID").
// It is run-time state, so it lives under /var/run; no file, or an empty
// name, means nobody is logged in at the console.
inline constexpr const char* kConsoleUserPath = "/var/run/ConsoleUser.plist";
inline constexpr const char* kConsoleUserNameKey = "Name";

// The console user's name; nullopt when nobody is logged in at the console.
// Throws FactsError when the record exists but cannot be read.
std::optional<std::string> consoleUserName(const std::string& recordPath = kConsoleUserPath);

}  // namespace vorne
