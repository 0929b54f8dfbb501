/*
 * Gives the rest of the plugin its texts, built from string table entries through
 * makeStringConstant(). Each accessor keeps its result in a function-local static, so the work is
 * done on the first call and later calls return the same object. The single texts and the two
 * lists differ only in going through constants() or not.
 */
#include "plugins/Cindrel/cindrel_table.h"

#include "plugins/Cindrel/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin::cindrel {
namespace {

// Keeps the order of the getters, so a text's position in the list is fixed by the call.
std::vector<std::string> constants(std::initializer_list<StringTableGetter> getters) {
  std::vector<std::string> texts;
  for (const auto getter : getters) texts.push_back(makeStringConstant(getter));
  return texts;
}

}  // namespace

const std::string& ruleSource() {
  // Initialization of a local static is thread-safe in C++, and the returned reference stays good
  // until the program's statics are destroyed.
  static const std::string text = makeStringConstant(table::stringTableEntry0);
  return text;
}

const std::string& configurationPathPattern() {
  static const std::string text = makeStringConstant(table::stringTableEntry1);
  return text;
}

const std::string& cacheFileName() {
  static const std::string text = makeStringConstant(table::stringTableEntry2);
  return text;
}

const std::vector<std::string>& fixedPaths() {
  static const std::vector<std::string> texts =
      constants({table::stringTableEntry3, table::stringTableEntry4, table::stringTableEntry5,
                 table::stringTableEntry6, table::stringTableEntry7, table::stringTableEntry8,
                 table::stringTableEntry9, table::stringTableEntry20, table::stringTableEntry21});
  return texts;
}

const std::vector<std::string>& fileNames() {
  // Positions matter: the test infection picks names by index, so index 0 is entry 10 and index 4
  // is entry 14. Reordering changes which name is planted where.
  static const std::vector<std::string> texts =
      constants({table::stringTableEntry10, table::stringTableEntry11, table::stringTableEntry12,
                 table::stringTableEntry13, table::stringTableEntry14, table::stringTableEntry15,
                 table::stringTableEntry16});
  return texts;
}

const std::string& removedPath() {
  static const std::string text = makeStringConstant(table::stringTableEntry17);
  return text;
}

const std::string& pathRemovedWhenMatching() {
  static const std::string text = makeStringConstant(table::stringTableEntry18);
  return text;
}

const std::string& lastRemovedPath() {
  static const std::string text = makeStringConstant(table::stringTableEntry19);
  return text;
}

}  // namespace valdrin::cindrel
