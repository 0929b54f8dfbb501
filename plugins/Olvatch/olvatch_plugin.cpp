#include "plugins/Olvatch/olvatch_plugin.h"

#include "plugins/Olvatch/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

const std::string& programPathExpression() {
  static const std::string expression = makeStringConstant(table::stringTableEntry0);
  return expression;
}

const std::string& familyFilePath() {
  static const std::string path = makeStringConstant(table::stringTableEntry2);
  return path;
}

}  // namespace

dsl::Remediations olvatchDeclarations() {
  using namespace dsl;
  // The rule is compiled once, through the hub, when the condition is made;
  // a rule that does not compile stops the process.
  return Remediations(
      Service(ExecutablePath(Value::PatternGroup({programPathExpression()})),
              ExecutableYara(makeStringConstant(table::stringTableEntry1))),
      File(familyFilePath(), MaxFileSize(kOlvatchFileSizeBound)),
      File(familyFilePath(), MinFileSize(kOlvatchFileSizeBound)).reportOnly());
}

ValdrinPluginCompletionStatus OlvatchPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  OlvatchRemediator remediator(statusReports_, olvatchDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
