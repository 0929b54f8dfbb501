#pragma once
// Whether recognised text holds an entry of the watch list.

#include <string>
#include <vector>

namespace valdrin {

// The text lower-cased (full Unicode case mapping); true at the first entry
// found in it as it stands. An entry with upper-case letters can never
// match, nor can an empty one.
bool matchesWatchList(const std::string& text, const std::vector<std::string>& watchList);

// The same against the plugin's table, read afresh on every call.
bool matchesWatchList(const std::string& text);

}  // namespace valdrin
