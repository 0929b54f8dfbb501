#pragma once
// Reading the kernel's argument block: argument count, executable path,
// arguments, then environment entries.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"

namespace valdrin {

struct VDParsedArguments {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

// Parses size bytes of a block. Arguments and entries that are not UTF-8 are
// left out; the environment stops at an entry that would start with NUL, and
// nothing is read past the end. Entries are split at every "=" with the
// empty pieces dropped: the first piece is the key and the second the value
// (more pieces are logged; a single piece is a key with an empty value; an
// entry of "=" alone names nothing and is passed over); a later key wins.
// Environment entries are logged only privately: they hold secrets.
VDParsedArguments parseArgumentBlock(const char* data, std::size_t size, VDLogger& logger);

}  // namespace valdrin
