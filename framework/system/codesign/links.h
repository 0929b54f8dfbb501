#pragma once
// What the signature API asks of the file API.
//
// The file API sits above this one (its entries answer their signature tests
// through this API), so the signature API knows its protocols only by name
// and asks them through links. The file API registers its own while the
// program starts, whenever it is part of the program; nothing else needs to.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/codesign/codesign.h"

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginFileProtocol;

class VDCodeSignatureLinks {
 public:
  virtual ~VDCodeSignatureLinks() = default;

  // The entry's exists(), the path of its getURL(), and its description.
  virtual bool exists(VDPluginPathProtocol& entry) = 0;
  virtual std::string pathOf(VDPluginPathProtocol& entry) = 0;
  virtual std::string describe(VDPluginPathProtocol& entry) = 0;
  // The file API's getEntry(atPath:).
  virtual std::shared_ptr<VDPluginPathProtocol> entryAtPath(const std::string& path) = 0;
  // A file entry (VDPluginFile) for the path, whatever lies there.
  virtual std::shared_ptr<VDPluginFileProtocol> fileAtPath(const std::string& path) = 0;
};

// Called by the file API while the program starts.
void registerFileAPICodeSignatureLinks(std::shared_ptr<VDCodeSignatureLinks> links);

// Puts other links in front of the file API's (null takes them away again).
void installCodeSignatureLinks(std::shared_ptr<VDCodeSignatureLinks> links);

// The installed links, else the file API's; throws VDCodeSignatureError
// InternalError in a program without the file API.
std::shared_ptr<VDCodeSignatureLinks> codeSignatureLinks();

// Where the code-signing service finds its trust store and its ticket and
// revocation database: the machine's fixed folders unless a test, or
// vd-inspect's --trust-store/--database, has set others. Nothing else sets them.
vorne::CodeSigningPaths codeSigningPaths();
void setCodeSigningPathsForTesting(const vorne::CodeSigningPaths& paths);

}  // namespace valdrin
