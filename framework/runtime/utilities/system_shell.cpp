/*
 * Reads the shells file afresh on each call, collects its lines of the form /bin/name and looks
 * for the path among them.
 */
#include "framework/runtime/utilities/system_shell.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "framework/runtime/utilities/regex.h"

namespace valdrin {

bool isSystemShell(const std::string& path) { return isSystemShell(path, kShellsFile); }

bool isSystemShell(const std::string& path, const std::string& shellsFile) {
  std::ifstream file(shellsFile, std::ios::binary);
  if (!file) return false;
  std::ostringstream contents;
  contents << file.rdbuf();
  // An empty file sets the fail bit on contents, not on file, and so just lists no shells.
  if (file.bad()) return false;
  std::vector<std::string> shells;
  try {
    shells = nsregexMatches(contents.str(), R"(^/bin/\w+$)",
                            regex_options::anchorsMatchLines | regex_options::dotMatchesLineSeparators);
  } catch (const RegexCompileError&) {
    return false;
  }
  // Compared as text: "/bin//sh" does not equal a listed "/bin/sh".
  return std::find(shells.begin(), shells.end(), path) != shells.end();
}

}  // namespace valdrin
