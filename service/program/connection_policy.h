#pragma once
// Which processes may talk to the service: a peer whose valid signature
// carries the client entitlement with the Boolean true, or, on internal builds
// only, the engineering entitlement. Every accepted connection gets the one
// dispatch object.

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
  ValdrinPluginDispatchDelegate(std::shared_ptr<ValdrinPluginDispatch> dispatch,
                                std::function<bool()> isInternalBuild);

  bool shouldAcceptNewConnection(vorne::qrel::Listener& listener,
                                 const std::shared_ptr<vorne::qrel::Connection>& connection) override;

  const std::shared_ptr<ValdrinPluginDispatch>& pluginDispatch() const { return pluginDispatch_; }

 private:
  std::shared_ptr<ValdrinPluginDispatch> pluginDispatch_;
  std::shared_ptr<ValdrinPluginDispatchExport> exported_;
  std::function<bool()> isInternalBuild_;
};

}  // namespace valdrin::service
