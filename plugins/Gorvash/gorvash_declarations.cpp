/*
 * Collects candidate scripts from a folder and turns them, together with fixed conditions on jobs,
 * into the declarations of what to remove or report. The work has two steps:
 * gorvashCandidateScripts() filters by name and size alone, and gorvashDeclarations() takes its
 * result and adds the content rule. A folder that cannot be listed is reported to the collator and
 * yields an empty list, so the job declarations can still be built.
 */
#include "plugins/Gorvash/gorvash_declarations.h"

#include <string>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_api.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/utilities/error_text.h"
#include "plugins/Gorvash/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using namespace dsl;
using Code = ValdrinPluginCompletionStatus::Code;
using Matcher = std::shared_ptr<YaraMatcherProtocol>;

// Compiled once, on first use; a built-in rule that does not compile stops
// the process (the error is not caught).
Matcher compiled(StringTableGetter entry) { return VDAPI().yara()->fromRuleString(makeStringConstant(entry)); }

// The function-local static puts off the use of VDAPI() until the rule is first needed, instead of
// running it during program start-up. The three getters below work the same way.
const Matcher& jobRuleA() {
  static const Matcher rule = compiled(table::stringTableEntry1);
  return rule;
}
const Matcher& scriptRuleB() {
  static const Matcher rule = compiled(table::stringTableEntry2);
  return rule;
}
const Matcher& jobRuleC() {
  static const Matcher rule = compiled(table::stringTableEntry6);
  return rule;
}
const Matcher& jobRuleD() {
  static const Matcher rule = compiled(table::stringTableEntry7);
  return rule;
}

}  // namespace

std::vector<std::shared_ptr<VDPluginFileProtocol>> gorvashCandidateScripts(VDPluginStatusCollator& statusReports) {
  std::vector<std::shared_ptr<VDPluginPathProtocol>> children;
  try {
    // The whole chain sits in one try, so whichever step throws, the result is a single failure
    // status.
    children = VDAPI().file()->getEntry(kGorvashScriptFolder)->asDirectory()->getChildren();
  } catch (const std::exception& error) {
    statusReports.report(ValdrinPluginCompletionStatus(Code::Fail, "Failed to get temp path: " + ErrorToString(error)));
    return {};
  }
  std::vector<std::shared_ptr<VDPluginFileProtocol>> candidates;
  for (const auto& child : children) {
    // The comparison is case-sensitive and looks at the end only: "a.SH" and "a.sh.bak" are both
    // passed over.
    if (!child || !child->getPath().ends_with(kGorvashScriptSuffix)) continue;
    try {
      auto file = child->asFile();
      // A size of 99999 is left out and 100000 is kept. The try is inside the loop, so a child
      // that throws, perhaps because it has just vanished, costs only itself and not the rest of
      // the list.
      if (file && file->getSize() >= kGorvashMinimumScriptSize) candidates.push_back(std::move(file));
    } catch (const std::exception&) {
    }
  }
  return candidates;
}

// In the path pattern, \2 repeats the folder's name: "/Users/me/Library/Foo/Foo" fits, as does
// "/Users/me/Library/Application Support/com.Foo/Foo.app/Contents/Vorne/Foo", but
// "/Users/me/Library/Foo/Bar" does not. A job whose executable matches rule C alone is only
// reported; the declaration without reportOnly() asks for rule D as well.
Remediations gorvashDeclarations(const std::vector<std::shared_ptr<VDPluginFileProtocol>>& scripts) {
  return Remediations(
      Service(KeyValue({{"Label", Value::Pattern(".*\\.app")},
                        {"StartInterval", Value::Wildcard()},
                        {"WatchPaths", Value::Wildcard()}}),
              ExecutableYara(jobRuleA())),
      Service(ExecutablePath(
                  Value::Pattern("^.+/Library/(Application Support/com\\.)?([a-zA-Z]+)/\\2(\\.app/Contents/Vorne/\\2)?$")),
              ExecutableYara(jobRuleA())),
      Service(ExecutableYara(jobRuleC()), ExecutableYara(jobRuleD())),
      Service(ExecutableYara(jobRuleC())).reportOnly(),
      forEach(scripts, [](const std::shared_ptr<VDPluginFileProtocol>& script) {
        // Only the path is carried over from the candidate; the content condition is first added
        // here.
        return remediations(File(script->getPath(), FileYara(scriptRuleB())));
      }));
}

}  // namespace valdrin
