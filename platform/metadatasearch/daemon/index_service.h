#pragma once
// The index daemon's Qrel service (index_protocol.h). Any local user may
// ask; the kernel's credentials of the connection say who asks, and the
// index shows that user only what their own walk could list.

#include <memory>

#include "platform/metadatasearch/daemon/metadata_index.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"

namespace vorne::metadata {

class IndexService : public qrel::ListenerDelegate,
                     public qrel::ExportedObject,
                     public std::enable_shared_from_this<IndexService> {
 public:
  explicit IndexService(std::shared_ptr<MetadataIndex> index) : index_(std::move(index)) {}

  bool shouldAcceptNewConnection(qrel::Listener& listener, const std::shared_ptr<qrel::Connection>& connection) override;
  void receive(qrel::Invocation invocation) override;

 private:
  std::shared_ptr<MetadataIndex> index_;
};

// The viewer the peer's user id and group id stand for: that user's groups
// from the account database, and the peer's own group.
Viewer viewerFor(uid_t uid, gid_t gid);

}  // namespace vorne::metadata
