#pragma once
// The record of one file action. Apart from the engine's other log entries
// because naming the file takes the path helpers, which themselves log
// through engine_log.h.

#include <string>
#include <string_view>

namespace valdrin::engine {

// A record in "com.orvel.znkv3.file_action" with "com.orvel.message.file_name"
// = the last component of the tilde-expanded path (never its folder) and
// "com.orvel.message.file_status" = the action text.
void logFileAction(const std::string& path, std::string_view status) noexcept;

}  // namespace valdrin::engine
