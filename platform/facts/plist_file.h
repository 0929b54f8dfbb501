#pragma once
// Reads single string values out of the small property-list files that hold
// machine facts (the version file, the console-user record).

#include <optional>
#include <string>

namespace vorne::facts_detail {

// The string stored under `key` in the top-level dictionary of the property
// list at `path`; nullopt when the file does not exist or has no such string.
// Throws FactsError when the file exists but cannot be read or parsed.
std::optional<std::string> readPlistString(const std::string& path, const std::string& key);

}  // namespace vorne::facts_detail
