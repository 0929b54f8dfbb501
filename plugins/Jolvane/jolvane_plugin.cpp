#include "plugins/Jolvane/jolvane_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "dsl/conditions/yara_rule_cache.h"
#include "plugins/Jolvane/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

const std::string& removingExpression() {
  static const std::string expression = makeStringConstant(table::stringTableEntry1);
  return expression;
}

const std::string& reportingExpression() {
  static const std::string expression = makeStringConstant(table::stringTableEntry2);
  return expression;
}

// Compiled once, through the hub's YARA API.
const std::shared_ptr<YaraMatcherProtocol>& jolvaneRule() {
  static const std::shared_ptr<YaraMatcherProtocol> rule = [] {
    try {
      auto matcher = dsl::yaraMatcher(makeStringConstant(table::stringTableEntry0));
      if (matcher) return matcher;
    } catch (const std::exception&) {
      // The compiler's text may quote the rule, which stays out of every log.
    }
    std::fputs("Fatal error: JolvanePlugin: the rule does not compile\n", stderr);
    std::abort();
  }();
  return rule;
}

}  // namespace

dsl::Remediations jolvaneDeclarations() {
  using namespace dsl;
  // Both searches name one folder, so it is walked once for the two.
  return Remediations(
      File(FileSearch{.searchDir = kJolvaneSearchFolder, .regexps = {removingExpression()}, .depth = kJolvaneSearchDepth},
           FileYara(jolvaneRule()), MaxFileSize(kJolvaneFileSizeBound)),
      File(FileSearch{.searchDir = kJolvaneSearchFolder, .regexps = {reportingExpression()}, .depth = kJolvaneSearchDepth})
          .reportOnly());
}

ValdrinPluginCompletionStatus JolvanePlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  JolvaneRemediator remediator(statusReports_, jolvaneDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
