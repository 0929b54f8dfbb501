/*
 * Decides whether the connected peer counts as the trusted service, from one entitlement and one
 * code requirement, and ends the link on request. The hung-up flag is shared with its other
 * holders, so they can tell a local hangup from a lost service.
 */
#include "framework/runtime/hub/verifiable_connection.h"

#include "common/dispatch_protocol.h"

namespace valdrin {

VDQrelServiceConnection::VDQrelServiceConnection(std::shared_ptr<vorne::qrel::Connection> connection,
                                                 std::shared_ptr<std::atomic<bool>> hungUp)
    : connection_(std::move(connection)), hungUp_(std::move(hungUp)) {}

bool VDQrelServiceConnection::verify() {
  // Only the Boolean true counts: a string "true" is no entitlement.
  const auto value = connection_->valueForEntitlement(kTrustedPluginServiceEntitlement);
  // Null both for an absent entitlement and for a value of another type, so either counts as not
  // entitled.
  const bool* flag = value ? value->asBool() : nullptr;
  const bool entitled = flag && *flag;
  const bool orvelSigned = connection_->peerSatisfiesRequirement("anchor orvel");
  logger_.info("Connecting to service PID " + std::to_string(connection_->processIdentifier()) +
                   " (entitled: " + (entitled ? "true" : "false") + ", Orvel Signed: " + (orvelSigned ? "true" : "false"),
               false);
  return entitled && orvelSigned;
}

void VDQrelServiceConnection::hangup() {
  hungUp_->store(true);
  connection_->invalidate();
}

}  // namespace valdrin
