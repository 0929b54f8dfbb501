#pragma once
// The calling side of the dispatch protocol over a Qrel connection whose
// remote interface is valdrinPluginDispatchInterface(). Replies run on the
// connection's queue; a message that cannot be delivered reaches the proxy's
// error handler instead of the reply.

#include <memory>

#include "common/dispatch_protocol.h"
#include "platform/qrel/connection.h"

namespace valdrin {

class ValdrinPluginDispatchRemote : public ValdrinPluginDispatchProtocol {
 public:
  explicit ValdrinPluginDispatchRemote(std::shared_ptr<vorne::qrel::RemoteProxy> proxy) : proxy_(std::move(proxy)) {}

  void runAllScanners(VDPluginPriority priority, ScanReply reply) override;
  void runAllScanners(VDPluginPriority priority, VDPluginRunEvent event, ScanReply reply) override;
  void registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply) override;
  void registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler) override;
  void checkIn(PingReply reply) override;

 private:
  std::shared_ptr<vorne::qrel::RemoteProxy> proxy_;
};

}  // namespace valdrin
