#pragma once
// The calling side of the dispatch protocol over a Qrel connection whose
// remote interface is valdrinPluginDispatchInterface(). Replies run on the
// connection's queue; a message that cannot be delivered reaches the proxy's
// error handler instead of the reply.

#include <memory>

#include "common/dispatch_protocol.h"
#include "platform/qrel/connection.h"

namespace valdrin {

// Every program that speaks to the dispatch service with its client
// entitlement calls this before it connects. A program that runs as root
// makes itself non-dumpable: no process without CAP_SYS_PTRACE may then
// trace it or read or write its memory, whatever it does later. A program
// of another user stays dumpable: its one service is that user's own, which
// runs as the same user and must read the program's code to check it (the
// kernel refuses a non-dumpable process's code to every process of its user
// alike), and which those processes could control just the same.
void keepOtherProcessesOutBeforeConnecting();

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
