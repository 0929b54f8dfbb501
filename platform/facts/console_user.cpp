/*
 * Reads the console user's name and display settings from a property-list record, one key per
 * read. Empty strings count as absent, and a display is reported only together with a user name.
 */
#include "platform/facts/console_user.h"

#include "platform/facts/plist_file.h"

namespace vorne {

std::optional<std::string> consoleUserName(const std::string& recordPath) {
  auto name = facts_detail::readPlistString(recordPath, kConsoleUserNameKey);
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<ConsoleDisplay> consoleUserDisplay(const std::string& recordPath) {
  auto name = consoleUserName(recordPath);
  if (!name) return std::nullopt;
  auto display = facts_detail::readPlistString(recordPath, kConsoleDisplayKey);
  if (!display || display->empty()) return std::nullopt;
  auto authority = facts_detail::readPlistString(recordPath, kConsoleXAuthorityKey);
  // An empty authority is dropped without giving up the display.
  if (authority && authority->empty()) authority.reset();
  return ConsoleDisplay{std::move(*name), std::move(*display), std::move(authority)};
}

}  // namespace vorne
