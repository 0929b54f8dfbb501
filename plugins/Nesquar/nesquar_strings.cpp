/*
 * Gives each detection text of the plugin a named accessor over the numbered entries of the string
 * table. The first call of an accessor builds its text and keeps it in a function-local static,
 * which C++ initialises once even when threads race for it. Later calls return a reference to that
 * same object, valid until the program ends. The pattern lists at the end work the same way.
 */
#include "plugins/Nesquar/nesquar_strings.h"

#include "plugins/Nesquar/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin::nesquar::strings {

// One accessor per table entry, each made once on first use.
#define NESQUAR_ENTRY(name, number)                                              \
  const std::string& name() {                                                    \
    static const std::string text = makeStringConstant(table::stringTableEntry##number); \
    return text;                                                                 \
  }

// The number picks the table entry: pluginName with 1 reads stringTableEntry1. The number of
// another entry would give another role's text, so this list and the table must change together.
NESQUAR_ENTRY(detectionRules, 0)
NESQUAR_ENTRY(pluginName, 1)
NESQUAR_ENTRY(bundleRulePrefix, 2)
NESQUAR_ENTRY(bundleRulePrefixAlt, 3)
NESQUAR_ENTRY(payloadRuleId, 4)
NESQUAR_ENTRY(agentPathKeyA, 5)
NESQUAR_ENTRY(agentPathKeyB, 6)
NESQUAR_ENTRY(processRulePrefix, 7)
NESQUAR_ENTRY(processRuleId, 8)
NESQUAR_ENTRY(scriptRulePrefix, 9)
NESQUAR_ENTRY(projectRuleId, 10)
NESQUAR_ENTRY(projectLogCategory, 11)
NESQUAR_ENTRY(neutralizingPrefix, 12)
NESQUAR_ENTRY(phasePatternHead, 13)
NESQUAR_ENTRY(phasePatternTail, 14)
NESQUAR_ENTRY(browserInfoText, 15)
NESQUAR_ENTRY(bundlePlistPath, 16)
NESQUAR_ENTRY(bundlePlistKey, 17)
NESQUAR_ENTRY(restoredValueKey, 18)
NESQUAR_ENTRY(scriptNameKey, 19)
NESQUAR_ENTRY(emptyValueFixesKey, 20)
NESQUAR_ENTRY(inventoryLogCategory, 21)
NESQUAR_ENTRY(hostExecutablePath, 22)
NESQUAR_ENTRY(projectContentType, 23)
NESQUAR_ENTRY(projectMarker, 24)
NESQUAR_ENTRY(executableSuffix, 25)
NESQUAR_ENTRY(scannerLogCategory, 26)
NESQUAR_ENTRY(executableMagic, 27)
NESQUAR_ENTRY(resourceSuffix, 28)
NESQUAR_ENTRY(resourceMagic, 29)
NESQUAR_ENTRY(textMagicA, 30)
NESQUAR_ENTRY(textMagicB, 31)
NESQUAR_ENTRY(textMagicC, 32)
NESQUAR_ENTRY(payloadDirectory, 33)
NESQUAR_ENTRY(appDirectoryA, 34)
NESQUAR_ENTRY(appDirectoryB, 35)

#undef NESQUAR_ENTRY

const std::vector<std::string>& injectionPatterns() {
  // The order of the entries matters: the repair joins them into one regular expression, whose
  // alternatives are tried from left to right.
  static const std::vector<std::string> list = stringListFromTable(table::injectionPatternsCount, table::injectionPatternsEntry);
  return list;
}

const std::vector<std::string>& phasePatterns() {
  static const std::vector<std::string> list = stringListFromTable(table::phasePatternsCount, table::phasePatternsEntry);
  return list;
}

const std::vector<std::string>& identifierPatterns() {
  static const std::vector<std::string> list = stringListFromTable(table::identifierPatternsCount, table::identifierPatternsEntry);
  return list;
}

}  // namespace valdrin::nesquar::strings
