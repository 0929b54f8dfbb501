#include "platform/facts/console_user.h"

#include "platform/facts/plist_file.h"

namespace vorne {

std::optional<std::string> consoleUserName(const std::string& recordPath) {
  auto name = facts_detail::readPlistString(recordPath, kConsoleUserNameKey);
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace vorne
