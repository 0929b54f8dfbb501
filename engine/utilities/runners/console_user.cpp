/*
 * Answers from the recorded console user's name, turning a FactsError into one logged line and
 * false, which callers cannot tell from nobody being logged in.
 */
#include "engine/core/logging/engine_log.h"
#include "engine/utilities/runners/system_tools.h"
#include "platform/facts/console_user.h"
#include "platform/facts/facts_error.h"

namespace valdrin::engine::FileSystemUtils {

bool isConsoleUserLoggedIn() {
  try {
    return vorne::consoleUserName().has_value();
  } catch (const vorne::FactsError& error) {
    logError(std::string("Unable to read the console user: ") + error.what());
    return false;
  }
}

}  // namespace valdrin::engine::FileSystemUtils
