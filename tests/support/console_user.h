#pragma once
// The Vorne machine's console user, as the machine tests run programs in its
// name: "avery", uid 501, group staff (20), home /Users/avery.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::testing {

inline constexpr uid_t kConsoleUid = 501;
inline constexpr gid_t kConsoleGid = 20;
inline const std::filesystem::path kConsoleHome = "/Users/avery";

// The command line that runs `command` as the console user: setpriv takes its
// uid and group, drops every other group and executes the command, so the
// child's pid is the command's own.
inline std::vector<std::string> asConsoleUser(const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kConsoleUid),
                                        "--regid=" + std::to_string(kConsoleGid), "--clear-groups"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

}  // namespace valdrin::testing
