/*
 * Loads the family's path texts from the string table and joins them with an installation name.
 * The joining adds no separators and checks nothing, so callers must pass a name that
 * isUsableInstallationName accepts.
 */
#include "plugins/Pennox/pennox_layout.h"

#include "plugins/Pennox/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {

const PennoxLayout& PennoxLayout::fromTable() {
  // Built once, on the first call, and shared by reference afterwards. All fields are strings, so
  // a swapped table entry would still compile and send checks and deletions to the wrong path.
  static const PennoxLayout layout{
      .searchLocation = makeStringConstant(table::stringTableEntry3),
      .searchLocationC = makeStringConstant(table::stringTableEntry4),
      .changeNetFile = makeStringConstant(table::stringTableEntry5),
      .proxyFile = makeStringConstant(table::stringTableEntry6),
      .runScript1 = makeStringConstant(table::stringTableEntry7),
      .runScript2 = makeStringConstant(table::stringTableEntry8),
      .plistFolder = makeStringConstant(table::stringTableEntry9),
      .plistNameSuffix = makeStringConstant(table::stringTableEntry10),
      .daemonExecutableFolder = makeStringConstant(table::stringTableEntry11),
      .daemonExecutableSuffixA = makeStringConstant(table::stringTableEntry12),
      .daemonExecutableSuffixC = makeStringConstant(table::stringTableEntry13),
      .namedFolderPrefix = makeStringConstant(table::stringTableEntry14),
      .extraFilePrefix = makeStringConstant(table::stringTableEntry15),
      .extraFileSuffix = makeStringConstant(table::stringTableEntry16),
      .keyMarker = makeStringConstant(table::stringTableEntry17),
  };
  return layout;
}

std::string PennoxLayout::installationPlist(const std::string& name) const {
  return plistFolder + "com." + name + plistNameSuffix;
}

// An empty name would yield the bare prefix, a path that belongs to no single installation; this
// is one reason such names are refused.
std::string PennoxLayout::familyFolder(const std::string& name) const { return namedFolderPrefix + name; }

// The suffix is a parameter because it differs by variant: A and C pass their table texts, while A
// UPD and D pass ".plist".
std::string PennoxLayout::daemonExecutable(const std::string& name, const std::string& suffix) const {
  return daemonExecutableFolder + "com." + name + suffix;
}

const std::string& pennoxABName() {
  static const std::string name = makeStringConstant(table::stringTableEntry0);
  return name;
}

const std::string& pennoxCName() {
  static const std::string name = makeStringConstant(table::stringTableEntry1);
  return name;
}

const std::string& pennoxDName() {
  static const std::string name = makeStringConstant(table::stringTableEntry2);
  return name;
}

bool isUsableInstallationName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL and the line feed in the set; without it the view would
  // end at the NUL and hold just "/". So "a/b" is refused, while "a.b" passes.
  return name.find_first_of(std::string_view("/\0\n", 3)) == std::string_view::npos;
}

}  // namespace valdrin
