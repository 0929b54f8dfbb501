#pragma once
// The echo service that the messaging tests talk to, in the test process or
// in a separate (signed) test program.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/qrel/connection.h"
#include "platform/qrel/interface.h"
#include "platform/qrel/listener.h"

namespace vorne::qrel::testing {

inline constexpr const char* kEchoServiceName = "com.orvel.qrel.test.echo";

// echo:reply: (any) -> any; echoUUID:reply: (uuid) -> uuid;
// replyLater:reply: (string) -> string, answered later from another thread;
// keepCallable: (callable(string)), called twice from another thread;
// stall:reply: () -> string, never answered; add:to:reply: (unsigned, unsigned) -> unsigned.
std::shared_ptr<const Interface> echoInterface();

class EchoObject : public ExportedObject {
 public:
  void receive(Invocation invocation) override;
  // Called when a stall:reply: arrives (e.g. to tell the test it may kill the server).
  std::function<void()> onStall;
  int receivedCount() const;

 private:
  mutable std::mutex mutex_;
  int received_ = 0;
  std::vector<CallablePtr> kept_;
};

// Accepts every connection and exports the echo object to it.
class EchoDelegate : public ListenerDelegate {
 public:
  explicit EchoDelegate(std::shared_ptr<EchoObject> object) : object_(std::move(object)) {}
  bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) override;

 private:
  std::shared_ptr<EchoObject> object_;
};

}  // namespace vorne::qrel::testing
