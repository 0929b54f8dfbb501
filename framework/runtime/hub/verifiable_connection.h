#pragma once
// The plugin's end of the link to the dispatch service: the Qrel connection,
// with the check that the peer is the maker's trusted service.

#include <atomic>
#include <memory>

#include "framework/runtime/logger/logger.h"
#include "platform/qrel/connection.h"

namespace valdrin {

class VerifiableQrelConnectionProtocol {
 public:
  virtual ~VerifiableQrelConnectionProtocol() = default;
  // The peer carries the entitlement "com.orvel.private.valdrin.trustedpluginservice"
  // as the Boolean true and its running code satisfies "anchor orvel". Both
  // checks always run and one info line names both results.
  virtual bool verify() = 0;
  // Invalidates the connection: nothing more can be sent through it.
  virtual void hangup() = 0;
};

class VDQrelServiceConnection : public VerifiableQrelConnectionProtocol {
 public:
  VDQrelServiceConnection(std::shared_ptr<vorne::qrel::Connection> connection,
                          std::shared_ptr<std::atomic<bool>> hungUp);

  bool verify() override;
  void hangup() override;

  const std::shared_ptr<vorne::qrel::Connection>& connection() const { return connection_; }
  // Set before the connection is invalidated by hangup(): the messages it
  // fails then were given up by this process, not lost by the service.
  const std::shared_ptr<std::atomic<bool>>& hungUp() const { return hungUp_; }

 private:
  std::shared_ptr<vorne::qrel::Connection> connection_;
  std::shared_ptr<std::atomic<bool>> hungUp_ = std::make_shared<std::atomic<bool>>(false);
  VDLogger logger_{"VerifiableQrelConnectionProtocol"};
};

}  // namespace valdrin
