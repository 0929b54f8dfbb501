#pragma once
// The program arguments of one known Servio job plist, for the families that
// confirm an infection from them. Each reading failure is one error record
// under the family's name.

#include <optional>
#include <string>
#include <vector>

#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine {

// "Bad plist format" for a file that is no property-list dictionary, "No
// plist ProgramArgs" for one without a list of texts under
// "ProgramArguments", "Unknown error reading plist" for anything else.
const char* jobReadingMessage(FSUtils::Case failure);

// The "ProgramArguments" texts of the plist at the tilde-expanded path
// (loaded whole, "Program" not consulted). On any failure logs
// "<family>: <message>" and answers nothing.
std::optional<std::vector<std::string>> jobProgramArguments(const std::string& plistPath, const std::string& family);

}  // namespace valdrin::engine
