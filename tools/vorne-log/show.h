#pragma once
// The work of `vorne-log`, apart from main so tests can point it at a captured log.

#include <ostream>
#include <string>
#include <vector>

namespace vorne::log::tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUnreadable = 1;
inline constexpr int kExitUsage = 64;  // EX_USAGE, as every tool of the project

// Runs the command line `arguments` (without the program name) against the log
// at `path`, or the file `--file` names (read as readEntries does: the system
// log path brings in the users' logs): entries go to `out` one readable line
// each (or, with --json, one JSON object each), errors to `err`; `--help`
// prints the usage and options to `out`.
// Prints `problem` and the usage to `err`; gives kExitUsage.
int usageError(std::ostream& err, const std::string& problem);

int run(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace vorne::log::tool
