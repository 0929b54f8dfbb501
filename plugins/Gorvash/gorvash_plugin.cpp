/*
 * Gathers scripts first, because each one found becomes its own declaration after the fixed job
 * records, then remediates from that list.
 */
#include "plugins/Gorvash/gorvash_plugin.h"

#include "plugins/Gorvash/gorvash_declarations.h"
#include "plugins/frame/remediation_run.h"

namespace valdrin {

ValdrinPluginCompletionStatus GorvashPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  const auto scripts = gorvashCandidateScripts(statusReports_);
  // The search above was given the same collator, so both steps' reports gather in one place.
  GorvashRemediator remediator(statusReports_, gorvashDeclarations(scripts));
  return runRemediator(remediator, "Failed to remediate: ");
}

}  // namespace valdrin
