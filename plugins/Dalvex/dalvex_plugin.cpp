/*
 * Builds a remediator from the plugin's own statusReports_ and the Dalvex declarations, then
 * returns what runRemediator() gives; what to look for lies wholly in the declarations.
 */
#include "plugins/Dalvex/dalvex_plugin.h"

#include "dsl/executor/remediator.h"
#include "plugins/Dalvex/dalvex_declarations.h"
#include "plugins/frame/remediation_run.h"

namespace valdrin {

using DalvexRemediator = dsl::BasicRemediator;

ValdrinPluginCompletionStatus DalvexPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                const std::optional<vorne::Dictionary>&) {
  DalvexRemediator remediator(statusReports_, dalvex::dalvexDeclarations());
  return runRemediator(remediator);
}

}  // namespace valdrin
