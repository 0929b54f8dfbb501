#pragma once
// Property lists read straight from disk, the typed values the families take
// out of them, and file sizes. Each failure throws exactly one FSUtils case
// and logs nothing; nothing read is changed.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/utilities/plist/fs_utils_error.h"
#include "platform/values/value.h"

namespace valdrin::engine::FileSystemUtils {

// The dictionary at the top of the XML or binary property list at the
// tilde-expanded path. pathDoesNotExist when nothing is there; badPlistFormat
// when it cannot be read, is no property list (the nesting and size checks of
// readPropertyList included) or its top level is no dictionary.
vorne::Dictionary loadPlist(const std::string& path);

// "ProgramArguments" when it is a list of texts only (possibly empty);
// noPlistProgramArgs otherwise. "Program" is not consulted here.
std::vector<std::string> programArguments(const vorne::Dictionary& plist);

// The text or the Boolean under `key`; noPlistArg when it is missing or of another type.
std::string stringValue(const vorne::Dictionary& plist, const std::string& key);
bool boolValue(const vorne::Dictionary& plist, const std::string& key);

// The size the file system reports for the item at the tilde-expanded path
// (a link's own size, as the item's attributes give it). Every failure is
// pathDoesNotExist.
std::uint64_t fileSize(const std::string& path);

}  // namespace valdrin::engine::FileSystemUtils
