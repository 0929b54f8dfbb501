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

// The graphical display of the console session: the X display name under
// "Display" (":0") and, when the session uses one, the user's X authority
// file under "XAuthority". Nothing when nobody is at the console or the
// session has no display. Throws FactsError as consoleUserName does.
struct ConsoleDisplay {
  std::string userName;
  std::string display;
  std::optional<std::string> xAuthority;
};
inline constexpr const char* kConsoleDisplayKey = "Display";
inline constexpr const char* kConsoleXAuthorityKey = "XAuthority";
std::optional<ConsoleDisplay> consoleUserDisplay(const std::string& recordPath = kConsoleUserPath);

}  // namespace vorne
