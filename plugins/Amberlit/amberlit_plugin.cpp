/*
 * Each run builds the declarations anew, application folders included, and hands them with the
 * plugin's status reports to a remediator whose outcome it returns.
 */
#include "plugins/Amberlit/amberlit_plugin.h"

#include "plugins/Amberlit/amberlit_remediations.h"
#include "plugins/frame/remediation_run.h"

namespace valdrin {

ValdrinPluginCompletionStatus AmberlitPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  AmberlitRemediator remediator(statusReports_, amberlitRemediations());
  return runRemediator(remediator);
}

}  // namespace valdrin
