#pragma once
// The building blocks of Nesquar's detection: the run's compiled rules with
// their per-file results, a depth-bounded walk, file-type tests over the
// libmagic description, the suspect-bundle and bundle-identifier tests, three
// location tests and the trusted-signature test. All are queries: none
// changes anything, and none throws but the scanner's constructor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {
class YaraMatcherProtocol;
class YaraScanResultProtocol;
}  // namespace valdrin

namespace valdrin::nesquar {

// One scanned file whose result has at least one matching rule.
struct ScanResult {
  std::shared_ptr<VDPluginFileProtocol> file;
  std::shared_ptr<YaraScanResultProtocol> result;
};

// The run's compiled rules.
class PluginScanner {
 public:
  // Compiles `rule` with the hub's YARA API; its compile error propagates.
  PluginScanner(VDAPIHelpersProtocol& hub, const std::string& rule);

  VDLogger logger;
  std::shared_ptr<YaraMatcherProtocol> matcher;

  // The files of the bundle's resource folder, two levels deep, that pass
  // hasResourceMagic and match a rule.
  std::vector<ScanResult> scanResources(VDPluginBundleProtocol& bundle) const;
  // Every file under the folder, to `maxDepth` levels, that matches a rule.
  std::vector<ScanResult> scan(VDPluginDirectoryProtocol& directory, std::int64_t maxDepth) const;

 private:
  std::shared_ptr<YaraScanResultProtocol> scanFile(const VDPluginFileProtocol& file) const;
};

// Every result's matching rule names, joined with ", ".
std::string scanReason(const std::vector<ScanResult>& results);

// The regular files in the folder (links to files included) and, while the
// depth stays below `maxDepth`, in its subfolders, depth-first in listing
// order. A limit of 1 is the folder's own files; 0 or less gives nothing. A
// link to a folder is not entered: it may loop or lead out of the tree.
std::vector<std::shared_ptr<VDPluginFileProtocol>> collectFiles(VDPluginDirectoryProtocol& directory,
                                                                std::int64_t maxDepth);

// File-type tests over the file's libmagic description; false on any error.
bool hasExecutableMagic(VDPluginFileProtocol& file);
bool hasResourceMagic(VDPluginFileProtocol& file);
bool hasTextMagicA(VDPluginFileProtocol& file);
bool hasTextMagicB(VDPluginFileProtocol& file);
bool hasTextMagicC(VDPluginFileProtocol& file);

// An executable with the family's suffix and file type, and a companion file
// with its own suffix and type in the resources (two levels deep).
bool isSuspectBundle(VDPluginBundleProtocol& bundle);

// The nine identifier patterns, in their fixed order.
std::vector<std::string> bundleIdentifierPatterns();
// The bundle identifier matches a pattern from its start (case-sensitive)
// and the executable is a script.
bool matchesBundleIdentifier(VDPluginBundleProtocol& bundle);

// Whole path components below the user's caches folder, the payload folder
// ("~" expanded) or one of the two application folders (taken as written).
bool isInUserCaches(const VDPluginPathProtocol& entry);
bool isInPayloadDirectory(const VDPluginPathProtocol& entry);
bool isInAppDirectories(const VDPluginPathProtocol& entry);

// Signed with a chain of at least two certificates that validates to an
// anchor of the trust store, and carrying a team or a platform identifier.
// A chain is public: one copied into a file without validating proves
// nothing, so validity is required as well.
bool hasTrustedSignature(VDAPIHelpersProtocol& hub, const std::shared_ptr<VDPluginPathProtocol>& entry);

// The file's whole content when it is UTF-8 text; none when it cannot be
// read or is not UTF-8.
std::optional<std::string> utf8TextOf(VDPluginFileProtocol& file);

// `literal` as a pattern that matches exactly it: every ASCII character that
// is not a letter or a digit is escaped.
std::string escapedForPattern(const std::string& literal);

}  // namespace valdrin::nesquar
