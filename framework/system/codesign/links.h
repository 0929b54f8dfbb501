#pragma once
// What the signature API asks of the file API.
//
// The file API sits above this one (its entries answer their signature tests
// through this API), so the signature API knows its protocols only by name
// and asks them through links the file API installs once, when the framework
// starts.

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

// Replaces the process-wide links (null removes them).
void installCodeSignatureLinks(std::shared_ptr<VDCodeSignatureLinks> links);

// The installed links; throws VDCodeSignatureError InternalError when none are
// installed.
std::shared_ptr<VDCodeSignatureLinks> codeSignatureLinks();

// Where the code-signing service finds its trust store and its ticket and
// revocation database: the machine's fixed folders unless a test has set
// others. Nothing outside tests sets them.
vorne::CodeSigningPaths codeSigningPaths();
void setCodeSigningPathsForTesting(const vorne::CodeSigningPaths& paths);

}  // namespace valdrin
