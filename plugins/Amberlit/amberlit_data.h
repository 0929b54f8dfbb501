#pragma once
// Amberlit's detection data, taken from its scrambled table once per process
// on first use: three compiled rule sets and two file-name patterns.

#include <memory>
#include <string>
#include <vector>

namespace valdrin {

class YaraMatcherProtocol;

// Extension executables (removed) and removable files in suspicious folders.
std::shared_ptr<YaraMatcherProtocol> amberlitRules0();
// Extension scripts.
std::shared_ptr<YaraMatcherProtocol> amberlitRules1();
// Extension executables and files that are only reported (alone).
std::shared_ptr<YaraMatcherProtocol> amberlitRules2();
// The names of the files the rules are tried on in suspicious folders.
const std::string& amberlitNamePattern3();
// The names of the files reported whatever they hold.
const std::string& amberlitNamePattern4();

// Folders of the applications directories that are never examined.
const std::vector<std::string>& skippedFolderNames();

}  // namespace valdrin
