#pragma once
// A Qrel connection: one Unix stream socket to a peer process, with its own
// serial queue on which it delivers incoming messages, replies and its
// interruption and invalidation handlers. A handler that blocks stalls only
// its own connection.
//
// A connection made for a service name connects lazily, on its first message,
// so making one (for example inside a foreign host process) never touches the
// service. Messages are sent only after resume(); after invalidate() nothing
// more is delivered.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/dispatch_queue.h"
#include "platform/qrel/argument.h"
#include "platform/qrel/configuration.h"
#include "platform/qrel/error.h"
#include "platform/qrel/frame.h"
#include "platform/qrel/interface.h"
#include "platform/qrel/peer_identity.h"

namespace vorne::qrel {

class Connection;
class RemoteProxy;
class Socket;

// One incoming message, as the exported object receives it.
struct Invocation {
  std::string selector;
  std::vector<Argument> arguments;
  // The reply callable when the method declares one; it may be called later,
  // from any thread, and only its first call is sent.
  CallablePtr reply;
  std::shared_ptr<Connection> connection;
};

// The object a connection delivers its exported interface's messages to, on
// the connection's queue.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  virtual void receive(Invocation invocation) = 0;
};

using ErrorHandler = std::function<void(const ConnectionError&)>;
using ReplyHandler = std::function<void(std::vector<Argument>)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Looks only in the system namespace and accepts only a service whose
  // process runs as root.
  static constexpr std::uint64_t kPrivileged = 4096;

  static std::shared_ptr<Connection> toService(std::string name, std::uint64_t options = 0,
                                               Configuration configuration = Configuration::machine());

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void setRemoteInterface(std::shared_ptr<const Interface> interface);
  void setExportedInterface(std::shared_ptr<const Interface> interface);
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  // Called on the connection's queue when the peer goes away while the
  // connection is still valid (once per loss of a peer; never after invalidation).
  void setInterruptionHandler(std::function<void()> handler);
  // Called once on the connection's queue when the connection ends for good,
  // also through its own invalidate().
  void setInvalidationHandler(std::function<void()> handler);

  void resume();
  void invalidate();

  // Proxies for the remote interface. An undeliverable message calls the
  // error handler instead of the reply. A synchronous proxy's send() returns
  // only after the reply handler or the error handler has run.
  std::shared_ptr<RemoteProxy> remoteProxy(ErrorHandler errorHandler);
  std::shared_ptr<RemoteProxy> synchronousRemoteProxy(ErrorHandler errorHandler);

  // The peer as the kernel identified it; zero before the first connect.
  pid_t processIdentifier() const;
  uid_t effectiveUserIdentifier() const;
  gid_t effectiveGroupIdentifier() const;
  AuditToken auditToken() const;
  // The named entitlement of the peer's code, only when its signature is
  // valid and chains to a trusted anchor.
  std::optional<Value> valueForEntitlement(const std::string& name) const;
  // The peer's running code satisfies the requirement text.
  bool peerSatisfiesRequirement(const std::string& requirementText) const;

  // The service name, empty for a connection a listener accepted.
  const std::string& serviceName() const { return serviceName_; }
  std::string description() const;
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  // Internal to this folder: a connection a listener accepted (not resumed).
  static std::shared_ptr<Connection> accepted(UniqueFd fd, PeerIdentity peer, Configuration configuration);
  // Internal to this folder: true once the connection has been invalidated.
  bool ended() const;
  // Internal to this folder: the sending side of proxies and callables.
  void sendInvoke(const std::string& selector, std::vector<Argument> arguments, ReplyHandler reply,
                  ErrorHandler errorHandler, bool synchronous);
  void sendToCallable(const std::weak_ptr<Socket>& generation, std::uint64_t callable,
                      const std::vector<ArgumentType>& parameters, std::vector<Argument> values);
  void sendReply(const std::weak_ptr<Socket>& generation, std::uint64_t sequence,
                 const std::vector<ArgumentType>& parameters, std::vector<Argument> values);

 private:
  struct PendingReply {
    std::vector<ArgumentType> types;
    ReplyHandler reply;
    ErrorHandler errorHandler;
    std::function<void()> done;
  };
  struct ExportedCallable {
    CallablePtr callable;
    std::vector<ArgumentType> parameters;
  };

  Connection(std::string serviceName, std::uint64_t options, Configuration configuration, bool accepted);

  void post(const std::string& selector, std::vector<Argument> arguments, ReplyHandler reply,
            ErrorHandler errorHandler, std::function<void()> done);

  bool connectLocked(std::string& reason);
  struct ReadState;
  void startReader(const std::shared_ptr<Socket>& socket);
  // Takes the whole frames the connected process sent from the reader's
  // buffer; false when the connection must close.
  bool takeFrames(ReadState& reader, std::vector<Frame>& frames);
  // A reader thread of its own: for connections to a service.
  void readLoop(const std::shared_ptr<ReadState>& reader);
  // One read when the shared pool finds the socket readable: for accepted
  // connections (socket_watch.h).
  void readReady(const std::shared_ptr<ReadState>& reader, std::uint64_t watchId);
  void deliver(const std::shared_ptr<Socket>& socket, Frame frame);
  void deliverInvoke(const std::shared_ptr<Socket>& socket, InvokeFrame frame);
  void deliverReply(const std::shared_ptr<Socket>& socket, ReplyFrame frame);
  void deliverCallableInvoke(const std::shared_ptr<Socket>& socket, CallableInvokeFrame frame);
  void deliverError(ErrorFrame frame);
  void socketEnded(const std::shared_ptr<Socket>& socket);
  // Why the vouched-for peer may no longer be what was checked; none for a
  // peer nobody vouched for.
  std::optional<std::string> outsideControlOfVouchedPeer() const;
  void invalidateFor(const std::string& reason);
  void failOnQueue(ErrorHandler errorHandler, std::function<void()> done, ConnectionError error);
  // Every message still waiting for an answer or a failure; call with mutex_ held.
  std::vector<PendingReply> takeOutstandingLocked();

  // Turns arguments into wire values of the declared types, registering the
  // callables among them; none when they do not conform. Call with mutex_ held.
  std::optional<std::vector<WireValue>> toWireLocked(const std::vector<ArgumentType>& types,
                                                    std::vector<Argument> arguments);
  std::vector<Argument> fromWire(const std::shared_ptr<Socket>& socket, const std::vector<ArgumentType>& types,
                                 std::vector<WireValue> values);
  bool write(const std::shared_ptr<Socket>& socket, const Frame& frame);

  const std::string serviceName_;
  const std::uint64_t options_;
  const Configuration configuration_;
  const bool accepted_;
  const std::shared_ptr<DispatchQueue> queue_;

  mutable std::mutex mutex_;
  bool resumed_ = false;
  bool invalidated_ = false;
  std::shared_ptr<Socket> socket_;
  std::optional<PeerIdentity> peer_;
  // Set once the peer's code was vouched for (an entitlement or a
  // requirement answered): each of its messages then asks the verifier
  // whether another process may have taken control of it since.
  mutable std::atomic<bool> peerVouched_{false};
  std::shared_ptr<const Interface> remoteInterface_;
  std::shared_ptr<const Interface> exportedInterface_;
  std::shared_ptr<ExportedObject> exportedObject_;
  std::function<void()> interruptionHandler_;
  std::function<void()> invalidationHandler_;
  std::vector<std::function<void()>> deferredUntilResume_;
  std::uint64_t nextSequence_ = 1;
  std::uint64_t nextCallableId_ = 1;
  std::map<std::uint64_t, PendingReply> pending_;
  // Messages without a reply whose write failed before the end of their
  // socket was handled; they fail with the outstanding ones.
  std::vector<PendingReply> unsentOneWay_;
  std::map<std::uint64_t, ExportedCallable> exportedCallables_;
};

class RemoteProxy {
 public:
  RemoteProxy(std::shared_ptr<Connection> connection, ErrorHandler errorHandler, bool synchronous)
      : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)), synchronous_(synchronous) {}

  // Sends one message of the remote interface. `reply` runs on the
  // connection's queue with the reply's values when the method declares a reply.
  void send(const std::string& selector, std::vector<Argument> arguments, ReplyHandler reply = {}) const {
    connection_->sendInvoke(selector, std::move(arguments), reply, errorHandler_, synchronous_);
  }

  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
  ErrorHandler errorHandler_;
  bool synchronous_;
};

}  // namespace vorne::qrel
