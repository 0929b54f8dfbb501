#pragma once
// What the signature API asks of the file API and the process API.
//
// Both of those sit beside this one: the file API's entries answer their
// signature tests through this API, and the process API hands out the file
// API's entries. So the signature API knows their protocols only by name and
// asks them through links that the framework installs once, when it starts
// (the file API for paths and files, the process API for processes).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/codesign/codesign.h"

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginFileProtocol;
class VDProcessProtocol;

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

  // The process's getPid() and description.
  virtual std::int32_t pidOf(VDProcessProtocol& process) = 0;
  virtual std::string describe(VDProcessProtocol& process) = 0;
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
