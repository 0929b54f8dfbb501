#pragma once
// What every command-line tool of the project does with --help: the usage,
// a line per command, on standard output with status 0. A usage error prints
// the usage on standard error with status 64 (EX_USAGE).

#include <iostream>
#include <string_view>

namespace valdrin::tools {

inline constexpr int kExitUsage = 64;

inline bool isHelpArgument(std::string_view argument) { return argument == "--help" || argument == "-h"; }

inline int printHelp(std::string_view usage) {
  std::cout << usage;
  return 0;
}

}  // namespace valdrin::tools
