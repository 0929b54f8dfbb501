#pragma once
// Stand-in path and file entries for programs that ask about plain paths
// without the file API (the inspection tool, the tests). They are opaque handles that only these links can read:
// never hand one to another component, and never install these links in a
// program that also makes real entries.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/system/codesign/links.h"

namespace valdrin {

std::shared_ptr<VDCodeSignatureLinks> localCodeSignatureLinks();

// An entry for the path as given (not resolved; it need not exist).
std::shared_ptr<VDPluginPathProtocol> localPathEntry(const std::string& path);
// The path of a file entry these links made (getMainExecutable()).
std::string localFilePath(const std::shared_ptr<VDPluginFileProtocol>& file);

}  // namespace valdrin
