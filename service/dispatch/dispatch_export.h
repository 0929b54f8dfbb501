#pragma once
// Delivers the dispatch protocol's messages from a Qrel connection to the
// dispatch object: Qrel values in, the reply callables wrapped, and the
// sender's identity (taken by the kernel, never from the message) passed with
// every registration.

#include <memory>

#include "platform/qrel/connection.h"
#include "service/dispatch/plugin_dispatch.h"

namespace valdrin::service {

class ValdrinPluginDispatchExport : public vorne::qrel::ExportedObject {
 public:
  explicit ValdrinPluginDispatchExport(std::shared_ptr<ValdrinPluginDispatch> dispatch)
      : dispatch_(std::move(dispatch)) {}

  void receive(vorne::qrel::Invocation invocation) override;

  const std::shared_ptr<ValdrinPluginDispatch>& dispatch() const { return dispatch_; }

 private:
  std::shared_ptr<ValdrinPluginDispatch> dispatch_;
};

}  // namespace valdrin::service
