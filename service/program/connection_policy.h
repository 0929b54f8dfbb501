#pragma once
// Which processes may talk to the service: a peer of the user the service
// runs as (root's daemon answers root, a user's agent that user), whose valid
// signature carries the client entitlement with the Boolean true, or, on
// internal builds only, the engineering entitlement. Every accepted
// connection gets the one dispatch object.
//
// The user comes first because a signature cannot vouch for a process of
// another user: on Linux every process of a user may trace the others or
// write their memory, and no kernel holds a running program to its
// signature, so what a user's process claims to be is only a claim. Root's
// daemon would lend root's rights to that claim; a user's own agent runs
// plugins with that user's rights only.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/qrel/listener.h"
#include "service/dispatch/dispatch_export.h"
#include "service/dispatch/plugin_dispatch.h"

namespace valdrin::service {

// True when the system-integrity configuration grants the allowance of
// internal builds (0x10). Asked anew on every call.
bool osVarantAllowsInternalSecurityPolicies();

class ValdrinPluginDispatchDelegate : public vorne::qrel::ListenerDelegate {
 public:
  // Makes the service's dispatch object (shared store, SIGTERM handling).
  ValdrinPluginDispatchDelegate();
  // `serviceUser`: the only user whose processes are answered.
  ValdrinPluginDispatchDelegate(std::shared_ptr<ValdrinPluginDispatch> dispatch,
                                std::function<bool()> isInternalBuild, uid_t serviceUser = ::geteuid());

  bool shouldAcceptNewConnection(vorne::qrel::Listener& listener,
                                 const std::shared_ptr<vorne::qrel::Connection>& connection) override;

  const std::shared_ptr<ValdrinPluginDispatch>& pluginDispatch() const { return pluginDispatch_; }

 private:
  std::shared_ptr<ValdrinPluginDispatch> pluginDispatch_;
  std::shared_ptr<ValdrinPluginDispatchExport> exported_;
  std::function<bool()> isInternalBuild_;
  uid_t serviceUser_;
};

}  // namespace valdrin::service
