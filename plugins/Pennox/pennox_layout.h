#pragma once
// Where one installation of the Pennox family lies: the texts of the
// plugin's table that name its files and folders, and the composition of an
// installation's paths from its name. Composition is plain concatenation, so
// a name must be checked (isUsableInstallationName) before it is joined in.

#include <string>
#include <string_view>

namespace valdrin {

struct PennoxLayout {
  std::string searchLocation;   // the naming property list of variants A and A UPD
  std::string searchLocationC;  // the naming property list of variant C
  std::string changeNetFile;    // kept from the table, not read
  std::string proxyFile;        // kept from the table, not read
  std::string runScript1;
  std::string runScript2;
  std::string plistFolder;  // ends in "/"
  std::string plistNameSuffix;
  std::string daemonExecutableFolder;  // ends in "/"
  std::string daemonExecutableSuffixA;
  std::string daemonExecutableSuffixC;
  std::string namedFolderPrefix;
  std::string extraFilePrefix;
  std::string extraFileSuffix;
  std::string keyMarker;

  // The table's texts, read once on first use.
  static const PennoxLayout& fromTable();

  // plistFolder + "com." + name + plistNameSuffix.
  std::string installationPlist(const std::string& name) const;
  // namedFolderPrefix + name.
  std::string familyFolder(const std::string& name) const;
  // daemonExecutableFolder + "com." + name + suffix.
  std::string daemonExecutable(const std::string& name, const std::string& suffix) const;
};

// The names the three plugin classes start with.
const std::string& pennoxABName();
const std::string& pennoxCName();
const std::string& pennoxDName();

// An installation name comes from a file the malware writes (or from a file
// name) and is joined into paths that root deletes, folders recursively. It
// is usable only as one plain path component: not empty, not "." or "..",
// and without "/", NUL or a line feed.
bool isUsableInstallationName(std::string_view name);

}  // namespace valdrin
