/*
 * Decides for each new peer connection whether to serve it, and wires up those it accepts. The
 * peer's user is compared first, then its entitlements are read, and a refusal at either step
 * invalidates the connection. An accepted connection gets the exported object made in the
 * constructor, which wraps the same dispatch that pluginDispatch() returns.
 */
#include "service/program/connection_policy.h"

#include "common/dispatch_protocol.h"
#include "platform/codesign/integrity.h"
#include "service/logger/logger.h"

namespace valdrin::service {
namespace {

// False when the entitlement is absent, is not a Boolean, or is false. The text "true" is
// therefore refused.
bool granted(const vorne::qrel::Connection& connection, const char* entitlement) {
  const auto value = connection.valueForEntitlement(entitlement);
  return value && value->asBool() && *value->asBool();
}

}  // namespace

bool osVarantAllowsInternalSecurityPolicies() {
  return vorne::integrityCheckAllowance(vorne::kIntegrityAllowInternalPolicies) == 0;
}

ValdrinPluginDispatchDelegate::ValdrinPluginDispatchDelegate()
    : ValdrinPluginDispatchDelegate(ValdrinPluginDispatch::create(), osVarantAllowsInternalSecurityPolicies) {}

// exported_ must be built from pluginDispatch_, since the parameter has already been moved from.
// That relies on pluginDispatch_ being declared first in the class.
ValdrinPluginDispatchDelegate::ValdrinPluginDispatchDelegate(std::shared_ptr<ValdrinPluginDispatch> dispatch,
                                                             std::function<bool()> isInternalBuild,
                                                             uid_t serviceUser)
    : pluginDispatch_(std::move(dispatch)),
      exported_(std::make_shared<ValdrinPluginDispatchExport>(pluginDispatch_)),
      isInternalBuild_(std::move(isInternalBuild)),
      serviceUser_(serviceUser) {}

bool ValdrinPluginDispatchDelegate::shouldAcceptNewConnection(
    vorne::qrel::Listener&, const std::shared_ptr<vorne::qrel::Connection>& connection) {
  auto& log = ValdrinLogger();
  const std::string pid = std::to_string(connection->processIdentifier());
  log.trace("ValdrinPluginService received connection from process with PID: " + pid);

  // Before any of the peer's code is read: see the header.
  if (const uid_t user = connection->effectiveUserIdentifier(); user != serviceUser_) {
    connection->invalidate();
    log.info("Caller " + pid + " runs as user " + std::to_string(user) + "; ValdrinPluginService answers only user " +
             std::to_string(serviceUser_));
    return false;
  }

  bool entitled = granted(*connection, kPluginServiceEntitlement);
  // The build is asked about only when the client entitlement is lacking, so ordinary clients
  // never cause the warning below.
  if (!entitled && isInternalBuild_()) {
    entitled = granted(*connection, kPluginServiceInternalToolEntitlement);
    log.warning(std::string("ValdrinPluginService is on an OrvelInternal build. Checked for an engineering "
                            "entitlement and got ") +
                (entitled ? "true" : "false") + ".");
  }
  if (!entitled) {
    connection->invalidate();
    log.info("Caller " + pid + " is not entitled to talk to ValdrinPluginService");
    return false;
  }
  // Interface and object are set before resume(), so no message can arrive while there is nothing
  // to answer it.
  connection->setExportedInterface(valdrinPluginDispatchInterface());
  connection->setExportedObject(exported_);
  connection->resume();
  log.info("ValdrinPluginService connected to process with PID: " + pid);
  return true;
}

}  // namespace valdrin::service
