#include "plugins/Marlobex/marlobex_plugin.h"

#include "plugins/frame/remediation_run.h"

namespace valdrin {

dsl::Remediations marlobexDeclarations() {
  using namespace dsl;
  // Signature conditions only: the family is known by its revoked signing.
  return Remediations(Service(ExecutableIsUntrusted(true), ExecutableRevoked(true)).unloadOnly());
}

ValdrinPluginCompletionStatus MarlobexPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  MarlobexRemediator remediator(statusReports_, marlobexDeclarations());
  return runRemediator(remediator, "Error: ");
}

}  // namespace valdrin
