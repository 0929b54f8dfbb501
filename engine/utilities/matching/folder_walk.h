#pragma once
// The recursive folder listing the folder search walks. (The engine's path
// helpers list folders the same way; this copy keeps the matcher on its own
// until the two are joined.)

#include <string>
#include <vector>

namespace valdrin::engine::folder_walk {

// Every item at any depth below `directory` (taken as given), folders
// included, as paths relative to it: a folder before what it holds, names in
// byte order within each folder. Links are listed and never entered, and each
// subfolder is opened relative to its parent without following a link, so a
// folder swapped for a link while it is walked leads nowhere. Empty when the
// folder cannot be read; a subfolder that cannot be read is listed, empty.
std::vector<std::string> recursiveContents(const std::string& directory);

}  // namespace valdrin::engine::folder_walk
