/*
 * Turns entries of the plugin's string table into matchers and patterns that are ready to use.
 * Each accessor keeps its result in a function-local static: the first call does the work,
 * concurrent first calls wait for it, and later calls share the result. Rule entries go through
 * compiled(), which ends the process on an exception, while pattern entries are only made into
 * text.
 */
#include "plugins/Amberlit/amberlit_data.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/call_site.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "plugins/Amberlit/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

// The rules are the plugin's own fixed data: one that does not compile is a
// fault of the build, and scanning without it would find nothing.
std::shared_ptr<YaraMatcherProtocol> compiled(StringTableGetter getter,
                                              CallSite where = CallSite::current()) {
  try {
    return dsl::yaraMatcher(makeStringConstant(getter));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Fatal error: %s:%u: a built-in rule does not compile: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), error.what());
    // Does not return, so no accessor can store or hand out a result after a failed compilation.
    std::abort();
  }
}

}  // namespace

std::shared_ptr<YaraMatcherProtocol> amberlitRules0() {
  static const auto rules = compiled(table::stringTableEntry0);
  return rules;
}

std::shared_ptr<YaraMatcherProtocol> amberlitRules1() {
  static const auto rules = compiled(table::stringTableEntry1);
  return rules;
}

std::shared_ptr<YaraMatcherProtocol> amberlitRules2() {
  static const auto rules = compiled(table::stringTableEntry2);
  return rules;
}

// The reference stays valid until the statics are destroyed at process exit, so callers need no
// copy.
const std::string& amberlitNamePattern3() {
  static const std::string pattern = makeStringConstant(table::stringTableEntry3);
  return pattern;
}

const std::string& amberlitNamePattern4() {
  static const std::string pattern = makeStringConstant(table::stringTableEntry4);
  return pattern;
}

const std::vector<std::string>& skippedFolderNames() {
  static const std::vector<std::string> names = {"Utilities", "Threnn"};
  return names;
}

}  // namespace valdrin
