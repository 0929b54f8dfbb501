#pragma once
// servio's Qrel service: answers the job interface for the connected peer.
// The peer's uid comes from the kernel: anyone may read the system domain,
// only root may change it, and the user domain is always the peer's own.

#include <memory>

#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/servio/supervisor.h"

namespace vorne::servio {

class ServioExport : public qrel::ExportedObject, public qrel::ListenerDelegate {
 public:
  explicit ServioExport(Supervisor& supervisor) : supervisor_(supervisor) {}

  bool shouldAcceptNewConnection(qrel::Listener& listener, const std::shared_ptr<qrel::Connection>& connection) override;
  void receive(qrel::Invocation invocation) override;

 private:
  Supervisor& supervisor_;
  std::weak_ptr<ServioExport> self_;

  friend std::shared_ptr<ServioExport> makeServioExport(Supervisor& supervisor);
};

std::shared_ptr<ServioExport> makeServioExport(Supervisor& supervisor);

}  // namespace vorne::servio
