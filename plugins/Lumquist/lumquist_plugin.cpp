#include "plugins/Lumquist/lumquist_plugin.h"

#include "plugins/Lumquist/string_table.h"
#include "plugins/frame/remediation_run.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {

dsl::Remediations lumquistDeclarations() {
  using namespace dsl;
  // The rule is compiled once, through the hub, when the condition is made;
  // a rule that does not compile stops the process.
  return Remediations(Service(ExecutableYara(makeStringConstant(table::stringTableEntry0))).deleteBundleToo());
}

ValdrinPluginCompletionStatus LumquistPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  LumquistRemediator remediator(statusReports_, lumquistDeclarations());
  return runRemediator(remediator, "Error: ");
}

}  // namespace valdrin
