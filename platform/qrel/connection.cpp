/*
 * Carries messages between two processes over a socket, pairing replies with requests by sequence
 * number and running handlers on one serial queue per connection. A send goes through post, which
 * checks arguments against the interface, connects on first use and writes a frame. A reader
 * thread or the shared socket watch turns incoming bytes into frames, which deliver passes to the
 * exported object, a waiting reply or a kept callable. mutex_ guards the shared state and is
 * released before handlers run or frames are written. A client connection can reconnect after its
 * socket ends; an accepted one is then finished.
 */
#include "platform/qrel/connection.h"

#include <sys/socket.h>

#include <atomic>
#include <semaphore>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/qrel/frame_assembler.h"
#include "platform/qrel/qrel_log.h"
#include "platform/qrel/socket.h"
#include "platform/qrel/socket_watch.h"
#include "platform/qrel/value_codec.h"

namespace vorne::qrel {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// A callable that lives in the peer. It holds the connection and the socket weakly, so keeping one
// does not prolong either. The socket records which generation the id belongs to, because an id
// from an earlier socket means nothing on a later one.
class RemoteCallable : public Callable {
 public:
  RemoteCallable(std::weak_ptr<Connection> connection, std::weak_ptr<Socket> generation, std::uint64_t id,
                 std::vector<ArgumentType> parameters)
      : connection_(std::move(connection)), generation_(std::move(generation)), id_(id),
        parameters_(std::move(parameters)) {}

  void call(std::vector<Argument> values) override {
    auto connection = connection_.lock();
    if (!connection) {
      logMessage(log::Type::Error, "Callable called after its connection ended; nothing sent");
      return;
    }
    connection->sendToCallable(generation_, id_, parameters_, std::move(values));
  }

 private:
  std::weak_ptr<Connection> connection_;
  std::weak_ptr<Socket> generation_;
  std::uint64_t id_;
  std::vector<ArgumentType> parameters_;
};

class ReplyCallable : public Callable {
 public:
  ReplyCallable(std::weak_ptr<Connection> connection, std::weak_ptr<Socket> generation, std::uint64_t sequence,
                std::vector<ArgumentType> parameters)
      : connection_(std::move(connection)), generation_(std::move(generation)), sequence_(sequence),
        parameters_(std::move(parameters)) {}

  void call(std::vector<Argument> values) override {
    // The exchange lets one caller win even when two threads reply at once. The flag is set before
    // anything is sent, so a reply that then fails to go out has still used the one chance.
    if (called_.exchange(true)) {
      logMessage(log::Type::Error, "Reply callable called more than once; only the first reply is sent");
      return;
    }
    auto connection = connection_.lock();
    if (!connection) {
      logMessage(log::Type::Error, "Reply callable called after its connection ended; nothing sent");
      return;
    }
    connection->sendReply(generation_, sequence_, parameters_, std::move(values));
  }

 private:
  std::weak_ptr<Connection> connection_;
  std::weak_ptr<Socket> generation_;
  std::uint64_t sequence_;
  std::vector<ArgumentType> parameters_;
  std::atomic<bool> called_{false};
};

std::string queueLabel(const std::string& name) {
  return "com.orvel.qrel.connection" + (name.empty() ? std::string() : "." + name);
}

}  // namespace

// The queue label is built from the member and not the parameter, which has been moved from by
// then, so serviceName_ must be declared before queue_.
Connection::Connection(std::string serviceName, std::uint64_t options, Configuration configuration, bool accepted)
    : serviceName_(std::move(serviceName)), options_(options), configuration_(std::move(configuration)),
      accepted_(accepted), queue_(DispatchQueue::serial(queueLabel(serviceName_))) {}

std::shared_ptr<Connection> Connection::toService(std::string name, std::uint64_t options,
                                                  Configuration configuration) {
  // No socket is opened here. That waits for the first message posted after resume(), so an
  // unreachable service shows up as a failed message.
  return std::shared_ptr<Connection>(new Connection(std::move(name), options, std::move(configuration), false));
}

std::shared_ptr<Connection> Connection::accepted(UniqueFd fd, PeerIdentity peer, Configuration configuration) {
  // Socket and peer are present from the start, but nothing is read until resume(), which gives
  // the owner time to set the exported object and the handlers.
  std::shared_ptr<Connection> connection(new Connection(std::string(), 0, std::move(configuration), true));
  connection->socket_ = std::make_shared<Socket>(std::move(fd));
  connection->peer_ = std::move(peer);
  return connection;
}

Connection::~Connection() {
  // A running reader holds a strong reference to the connection, so an open socket is found here
  // only where no reader was started, such as on an accepted connection that was never resumed.
  if (socket_) socket_->shutdown();
}

void Connection::setRemoteInterface(std::shared_ptr<const Interface> interface) {
  std::lock_guard lock(mutex_);
  remoteInterface_ = std::move(interface);
}

void Connection::setExportedInterface(std::shared_ptr<const Interface> interface) {
  std::lock_guard lock(mutex_);
  exportedInterface_ = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  std::lock_guard lock(mutex_);
  // The invalidation block lets go of the object and the handlers once. One stored after that
  // would stay until the connection itself is destroyed, so it is dropped instead.
  if (!invalidated_) exportedObject_ = std::move(object);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (!invalidated_) interruptionHandler_ = std::move(handler);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (!invalidated_) invalidationHandler_ = std::move(handler);
}

// Starts an accepted connection's reader and sends what was posted earlier. A second call, or one
// after invalidation, does nothing. The deferred sends run outside the lock because post() takes
// the same mutex.
void Connection::resume() {
  std::vector<std::function<void()>> deferred;
  {
    std::lock_guard lock(mutex_);
    if (resumed_ || invalidated_) return;
    resumed_ = true;
    deferred = std::move(deferredUntilResume_);
    deferredUntilResume_.clear();
    if (accepted_ && socket_) startReader(socket_);
  }
  for (auto& send : deferred) send();
}

void Connection::invalidate() { invalidateFor("invalidated by its owner"); }

bool Connection::ended() const {
  std::lock_guard lock(mutex_);
  return invalidated_;
}

// Ends the connection once; later calls return at once. The state changes under the lock, while
// one block on the queue runs the invalidation handler, then fails outstanding messages, then the
// deferred ones.
void Connection::invalidateFor(const std::string& reason) {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    socket = std::move(socket_);
    socket_.reset();
    // A reader that notices the end of this socket later calls socketEnded, which finds
    // invalidated_ set and returns, so nothing is failed twice.
    if (socket) socket->shutdown();
    std::vector<PendingReply> outstanding = takeOutstandingLocked();
    std::vector<std::function<void()>> deferred;
    deferred.swap(deferredUntilResume_);
    // Queued while the mutex is held: a sender that sees the connection
    // invalid fails its message on the queue after this block, so its error
    // handler (and a synchronous send's return) always follows the
    // invalidation handler.
    queue_->async([self = shared_from_this(), outstanding = std::move(outstanding),
                   deferred = std::move(deferred)]() mutable {
      std::function<void()> handler;
      std::shared_ptr<ExportedObject> object;
      std::map<std::uint64_t, ExportedCallable> callables;
      {
        std::lock_guard lock(self->mutex_);
        // Moving these out breaks any cycle in which the handler, the object or a callable holds
        // the connection. The locals are destroyed after the lock is released, so their
        // destructors may call back into the connection.
        handler = std::move(self->invalidationHandler_);
        self->invalidationHandler_ = nullptr;
        self->interruptionHandler_ = nullptr;
        object = std::move(self->exportedObject_);
        callables.swap(self->exportedCallables_);
      }
      if (handler) handler();
      const ConnectionError error(ConnectionErrorCode::Invalid, "The connection to " + self->description() +
                                                                    " was invalidated.");
      for (auto& entry : outstanding) {
        if (entry.errorHandler) entry.errorHandler(error);
        // done runs even without an error handler, because it is what wakes a synchronous sender
        // blocked in sendInvoke.
        if (entry.done) entry.done();
      }
      // Messages sent before resume now fail like any other on an invalid connection.
      for (auto& send : deferred) send();
    });
  }
  logMessage(log::Type::Debug, "Connection " + description() + " invalidated: " + reason);
}

// Needs mutex_ held. It empties both lists of messages still owed an outcome: those awaiting a
// reply, then one-way messages whose write failed. The caller must complete every entry it gets.
std::vector<Connection::PendingReply> Connection::takeOutstandingLocked() {
  std::vector<PendingReply> outstanding;
  outstanding.reserve(pending_.size() + unsentOneWay_.size());
  for (auto& [sequence, entry] : pending_) outstanding.push_back(std::move(entry));
  pending_.clear();
  for (auto& entry : unsentOneWay_) outstanding.push_back(std::move(entry));
  unsentOneWay_.clear();
  return outstanding;
}

// shared_from_this() needs the connection to be owned by a shared_ptr already, which toService and
// accepted see to.
std::shared_ptr<RemoteProxy> Connection::remoteProxy(ErrorHandler errorHandler) {
  return std::make_shared<RemoteProxy>(shared_from_this(), std::move(errorHandler), false);
}

std::shared_ptr<RemoteProxy> Connection::synchronousRemoteProxy(ErrorHandler errorHandler) {
  return std::make_shared<RemoteProxy>(shared_from_this(), std::move(errorHandler), true);
}

pid_t Connection::processIdentifier() const {
  std::lock_guard lock(mutex_);
  // A client connection has no peer before its first send connects. After an interruption the last
  // peer's pid remains, since socketEnded leaves peer_ in place.
  return peer_ ? peer_->pid() : 0;
}

uid_t Connection::effectiveUserIdentifier() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->uid() : 0;
}

gid_t Connection::effectiveGroupIdentifier() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->gid() : 0;
}

AuditToken Connection::auditToken() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->auditToken() : AuditToken{};
}

std::optional<Value> Connection::valueForEntitlement(const std::string& name) const {
  std::optional<PeerIdentity> peer;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the verifier runs without the mutex held.
    peer = peer_;
  }
  if (!peer || !configuration_.verifier) return std::nullopt;
  auto value = configuration_.verifier->entitlementValue(*peer, name);
  // From here on takeFrames asks the verifier about outside control before it accepts each further
  // message. A peer that was never vouched for is spared that check.
  if (value) peerVouched_ = true;
  return value;
}

bool Connection::peerSatisfiesRequirement(const std::string& requirementText) const {
  std::optional<PeerIdentity> peer;
  {
    std::lock_guard lock(mutex_);
    peer = peer_;
  }
  // Without a peer or a verifier the answer is no, so a client connection asked before its first
  // message has connected gets false.
  if (!peer || !configuration_.verifier) return false;
  const bool satisfied = configuration_.verifier->satisfies(*peer, requirementText);
  if (satisfied) peerVouched_ = true;
  return satisfied;
}

std::string Connection::description() const {
  pid_t pid = processIdentifier();
  std::string name = serviceName_.empty() ? std::string("(accepted)") : serviceName_;
  return "<qrel connection " + name + " pid " + std::to_string(pid) + ">";
}

// ---- Sending ------------------------------------------------------------

void Connection::sendInvoke(const std::string& selector, std::vector<Argument> arguments, ReplyHandler reply,
                            ErrorHandler errorHandler, bool synchronous) {
  if (synchronous && DispatchQueue::isCurrent(*queue_)) {
    // Waiting here would wait for this very queue to deliver the reply.
    logMessage(log::Type::Fault, "Synchronous message " + selector +
                                     " sent from its connection's own queue; it is sent without waiting");
    // Sent this way, the reply handler still runs, but only after the queue's current block has
    // returned.
    synchronous = false;
  }
  if (!synchronous) {
    post(selector, std::move(arguments), std::move(reply), std::move(errorHandler), {});
    return;
  }
  // A futex-based semaphore: its release wakes the caller without handing it a
  // lock to contend for, which is most of a round trip's latency.
  auto finished = std::make_shared<std::binary_semaphore>(0);
  // Whatever completes the message must call done, or this caller waits for ever. The semaphore is
  // shared because the releasing thread may still be inside release() when the caller wakes and
  // returns.
  post(selector, std::move(arguments), std::move(reply), std::move(errorHandler),
       [finished] { finished->release(); });
  finished->acquire();
}

// Leaves the message on a list that is completed later, finishes it through done, or fails it on
// the queue. The lock covers the checks, the registration of callables and the sequence number,
// but not encoding or writing, so a slow write does not hold up other users of the connection.
void Connection::post(const std::string& selector, std::vector<Argument> arguments, ReplyHandler reply,
                      ErrorHandler errorHandler, std::function<void()> done) {
  // Captures by reference, so it must not run once errorHandler or done has been moved into a
  // list. The branches that move them return first.
  auto fail = [&](ConnectionErrorCode code, const std::string& text) {
    failOnQueue(errorHandler, done, ConnectionError(code, text));
  };
  std::unique_lock lock(mutex_);
  if (invalidated_) {
    // Released first because description() takes the mutex itself.
    lock.unlock();
    fail(ConnectionErrorCode::Invalid, "The connection to " + description() + " was invalidated.");
    return;
  }
  if (!resumed_) {
    // resume() posts the message again, or the invalidation block does so and it fails. The
    // interface is looked up only then, so a remote interface set between the send and resume()
    // still counts.
    deferredUntilResume_.push_back([self = shared_from_this(), selector, arguments = std::move(arguments),
                                    reply = std::move(reply), errorHandler = std::move(errorHandler),
                                    done = std::move(done)]() mutable {
      self->post(selector, std::move(arguments), std::move(reply), std::move(errorHandler), std::move(done));
    });
    return;
  }
  const Method* method = remoteInterface_ ? remoteInterface_->find(selector) : nullptr;
  if (!method) {
    lock.unlock();
    logMessage(log::Type::Error, "Message " + selector + " is not in the remote interface; not sent");
    fail(ConnectionErrorCode::MessageRefused, "Message " + selector + " is not in the remote interface.");
    return;
  }
  auto wire = toWireLocked(method->arguments, std::move(arguments));
  if (!wire) {
    lock.unlock();
    logMessage(log::Type::Error, "Arguments of " + selector + " do not match the remote interface; not sent");
    fail(ConnectionErrorCode::MessageRefused, "Arguments of " + selector + " do not match the interface.");
    return;
  }
  // Connecting under the mutex keeps two first senders from opening two sockets. socketEnded
  // clears socket_, so the first send after an interruption reconnects here.
  if (!socket_) {
    std::string reason;
    if (!connectLocked(reason)) {
      lock.unlock();
      logMessage(log::Type::Error, "Cannot connect to " + serviceName_ + ": " + reason);
      // The invalidation handler is queued first, so it runs before the error handler.
      invalidateFor(reason);
      fail(ConnectionErrorCode::Invalid, "Cannot connect to " + serviceName_ + ": " + reason);
      return;
    }
  }
  std::uint64_t sequence = 0;
  if (method->reply) {
    // Sequence 0 on the wire means that no reply is expected, and deliverInvoke tests for it, so
    // nextSequence_ has to start above 0.
    sequence = nextSequence_++;
    // Entered before the frame is written, because the reply can arrive on the reader before
    // writeAll returns. errorHandler and done are copied, since a frame that cannot be encoded
    // still needs them below.
    pending_[sequence] = PendingReply{*method->reply, std::move(reply), errorHandler, done};
  }
  // The local reference keeps this socket usable, and comparable with socket_, after the lock is
  // released.
  auto socket = socket_;
  // method points into an interface that setRemoteInterface may replace, so what is needed after
  // the unlock is copied out here.
  const bool expectsReply = method->reply.has_value();
  lock.unlock();

  auto bytes = encodeFrame(InvokeFrame{sequence, selector, std::move(*wire)});
  if (!bytes) {
    bool stillPending = false;
    {
      std::lock_guard relock(mutex_);
      // The erase tells whether this call still owns the failure. If an interruption or
      // invalidation took the entry meanwhile, the message is failed there, and failing it here
      // too would run its handlers twice.
      stillPending = expectsReply && pending_.erase(sequence) > 0;
    }
    logMessage(log::Type::Error, "Message " + selector + " exceeds the frame limit; not sent");
    if (stillPending || !expectsReply)
      fail(ConnectionErrorCode::MessageRefused, "Message " + selector + " is too large.");
    return;
  }
  bool written = socket->writeAll(*bytes);
  if (expectsReply) return;  // the reply, the peer's refusal or the end of the stream completes it
  if (written) {
    // A one-way message counts as complete once written. The peer may still drop it, and sends no
    // refusal for it.
    if (done) done();
    return;
  }
  {
    std::lock_guard relock(mutex_);
    if (!invalidated_ && socket_ == socket) {
      // The end of this socket is not handled yet: fail the message with the
      // outstanding ones, after the interruption or invalidation handler.
      unsentOneWay_.push_back(PendingReply{{}, {}, std::move(errorHandler), std::move(done)});
      // Brings the reader to the end of the stream and so to socketEnded, which completes the
      // entry just stored.
      socket->shutdown();
      return;
    }
  }
  // Handled already: the handler's block is on the queue ahead of this one.
  fail(ConnectionErrorCode::Interrupted, "The connection to " + serviceName_ + " was interrupted.");
}

// Reports an error in turn with the connection's other handlers and not inside the sender's call.
// done comes last, so a synchronous sender returns only after its error handler has run.
void Connection::failOnQueue(ErrorHandler errorHandler, std::function<void()> done, ConnectionError error) {
  queue_->async([errorHandler = std::move(errorHandler), done = std::move(done), error = std::move(error)] {
    if (errorHandler) errorHandler(error);
    if (done) done();
  });
}

// Needs mutex_ held, and refuses the whole message if one argument does not fit. A callable
// crosses as a number: with nextCallableId_ at 5, the arguments ("a", f, g) become "a", reference
// 5 and reference 6; f and g are stored under those ids and the counter moves to 7.
std::optional<std::vector<WireValue>> Connection::toWireLocked(const std::vector<ArgumentType>& types,
                                                               std::vector<Argument> arguments) {
  if (types.size() != arguments.size()) return std::nullopt;
  std::vector<WireValue> wire;
  wire.reserve(arguments.size());
  std::vector<std::pair<std::uint64_t, ExportedCallable>> callables;
  std::uint64_t nextId = nextCallableId_;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    WireValue value;
    if (const auto* plist = arguments[i].value()) {
      value = *plist;
    } else if (const auto* uuid = arguments[i].uuid()) {
      value = uuid->bytes();
    } else {
      value = CallableReference{nextId};
    }
    auto conformed = types[i].conform(value);
    if (!conformed || !withinNestingLimit(*conformed)) return std::nullopt;
    if (const auto* callable = arguments[i].callable()) {
      // A null callable is refused, as there would be nothing to call when the peer uses the
      // reference.
      if (!*callable) return std::nullopt;
      callables.push_back({nextId++, ExportedCallable{*callable, types[i].parameters()}});
    }
    wire.push_back(std::move(*conformed));
  }
  // Registered only once every argument conformed, so a refused message leaves nothing behind.
  nextCallableId_ = nextId;
  for (auto& [id, entry] : callables) exportedCallables_.emplace(id, std::move(entry));
  return wire;
}

// Callers must run matchesAll first, because types is indexed by position here without a check. A
// callable reference is tied to the socket it came in on, so sendToCallable can tell when it is
// out of date.
std::vector<Argument> Connection::fromWire(const std::shared_ptr<Socket>& socket,
                                           const std::vector<ArgumentType>& types, std::vector<WireValue> values) {
  std::vector<Argument> arguments;
  arguments.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto* plist = std::get_if<Value>(&values[i])) {
      arguments.emplace_back(std::move(*plist));
    } else if (auto* uuid = std::get_if<UuidBytes>(&values[i])) {
      arguments.emplace_back(UUID(*uuid));
    } else {
      auto id = std::get<CallableReference>(values[i]).id;
      CallablePtr callable = std::make_shared<RemoteCallable>(weak_from_this(), socket, id, types[i].parameters());
      arguments.emplace_back(std::move(callable));
    }
  }
  return arguments;
}

bool Connection::write(const std::shared_ptr<Socket>& socket, const Frame& frame) {
  auto bytes = encodeFrame(frame);
  if (!bytes) {
    logMessage(log::Type::Error, "Message to " + description() + " exceeds the frame limit; not sent");
    return false;
  }
  return socket->writeAll(*bytes);
}

void Connection::sendToCallable(const std::weak_ptr<Socket>& generation, std::uint64_t callable,
                                const std::vector<ArgumentType>& parameters, std::vector<Argument> values) {
  auto socket = generation.lock();
  std::unique_lock lock(mutex_);
  // The socket must still exist and still be the current one: after a reconnect, the same id could
  // name a different callable in the new peer. Failures are only logged, since these calls have no
  // reply to carry them.
  if (invalidated_ || !socket || socket != socket_) {
    lock.unlock();
    logMessage(log::Type::Error, "Callable of " + description() + " called after its peer went away; nothing sent");
    return;
  }
  auto wire = toWireLocked(parameters, std::move(values));
  lock.unlock();
  if (!wire) {
    logMessage(log::Type::Error, "Values for a callable of " + description() + " do not match its type; not sent");
    return;
  }
  write(socket, CallableInvokeFrame{callable, std::move(*wire)});
}

void Connection::sendReply(const std::weak_ptr<Socket>& generation, std::uint64_t sequence,
                           const std::vector<ArgumentType>& parameters, std::vector<Argument> values) {
  auto socket = generation.lock();
  std::unique_lock lock(mutex_);
  if (invalidated_ || !socket || socket != socket_) {
    lock.unlock();
    logMessage(log::Type::Error, "Reply to " + description() + " after its peer went away; nothing sent");
    return;
  }
  auto wire = toWireLocked(parameters, std::move(values));
  lock.unlock();
  // A reply that cannot go out is answered with a refusal, so the sender's
  // error handler runs instead of its waiting for ever.
  auto refuse = [&](const std::string& text) {
    write(socket, ErrorFrame{sequence, static_cast<std::uint32_t>(ConnectionErrorCode::MessageRefused), text});
  };
  if (!wire) {
    logMessage(log::Type::Error, "Reply values for " + description() + " do not match the interface; not sent");
    refuse("The reply did not match the interface.");
    return;
  }
  // Encoded here and not through write(), because a reply that is too large must be turned into a
  // refusal.
  auto bytes = encodeFrame(ReplyFrame{sequence, std::move(*wire)});
  if (!bytes) {
    logMessage(log::Type::Error, "Reply to " + description() + " exceeds the frame limit; not sent");
    refuse("The reply is too large.");
    return;
  }
  socket->writeAll(*bytes);
}

// ---- Connecting and receiving -------------------------------------------

bool Connection::connectLocked(std::string& reason) {
  // Needs mutex_ held. Nothing is stored until every check has passed, so a failed attempt leaves
  // socket_ and peer_ as they were.
  const bool privileged = (options_ & kPrivileged) != 0;
  UniqueFd fd = connectToService(configuration_.namespaces, serviceName_, privileged, reason);
  if (!fd) return false;
  auto peer = PeerIdentity::fromSocket(fd.get());
  if (!peer) {
    reason = "cannot identify the process serving " + serviceName_;
    return false;
  }
  // A privileged connection requires the process behind this very socket to run as root; the
  // service name alone does not settle that.
  if (privileged && peer->uid() != 0) {
    reason = "service " + serviceName_ + " is not run by root (uid " + std::to_string(peer->uid()) + ")";
    return false;
  }
  socket_ = std::make_shared<Socket>(std::move(fd));
  // Set before the reader starts, because startReader takes from peer_ the pid whose messages are
  // accepted.
  peer_ = std::move(peer);
  startReader(socket_);
  return true;
}

// What one socket's reader keeps between its reads.
struct Connection::ReadState {
  // Has no lock, since one read at a time uses it: the reader thread owns it, or the watch is
  // rearmed only after the previous read has finished with it.
  ReadState(std::shared_ptr<Socket> socket, pid_t peerPid) : socket(std::move(socket)), peerPid(peerPid) {}
  std::shared_ptr<Socket> socket;
  // The one process whose frames are accepted. takeFrames changes it when a manager hands the
  // socket over to the service.
  pid_t peerPid;
  FrameAssembler assembler;
  // Set by the first frame from peerPid; after that no handover to another process is considered.
  bool peerSpoke = false;
};

void Connection::startReader(const std::shared_ptr<Socket>& socket) {
  // Called with mutex_ held, once peer_ names the process at the other end.
  const pid_t peerPid = peer_ ? peer_->pid() : FrameAssembler::kUnknownSender;
  auto reader = std::make_shared<ReadState>(socket, peerPid);
  // A service's accepted connections are read from the shared pool: however
  // many a peer holds open, an idle one costs no thread.
  if (accepted_ &&
      SocketWatch::shared().watch(socket->fd(), [self = shared_from_this(), reader](std::uint64_t id) {
        self->readReady(reader, id);
      }) != 0) {
    return;
  }
  // Client connections, and accepted ones the watch did not take, get a thread that may block in
  // recvmsg. It is detached and keeps the connection alive through self until the stream ends.
  std::thread([self = shared_from_this(), reader] { self->readLoop(reader); }).detach();
}

namespace {

// Who listens on the name now, as the kernel tells a fresh connection to it;
// the connection is closed again at once.
std::optional<PeerIdentity> currentListener(const NamespaceRoots& roots, const std::string& name, bool systemOnly) {
  std::string reason;
  UniqueFd probe = connectToService(roots, name, systemOnly, reason);
  if (!probe) return std::nullopt;
  return PeerIdentity::fromSocket(probe.get());
}

// Reads one piece of the stream with the kernel's word on who sent it.
// Returns the byte count (0 at the end of the stream, -1 on an error); the
// sender is FrameAssembler::kUnknownSender when no credentials came with it.
ssize_t receiveWithSender(int fd, std::span<std::uint8_t> into, pid_t& sender, int flags) {
  iovec vector{into.data(), into.size()};
  // Sized for one credentials record and aligned for the cmsghdr that the kernel writes at its
  // start.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // Descriptors a peer passes do not fit the control buffer: the kernel
  // closes them rather than handing them to this process.
  ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
  sender = FrameAssembler::kUnknownSender;
  // Returns at once, so errno from recvmsg still holds for the callers, which test it.
  if (n <= 0) return n;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      // Copied because CMSG_DATA need not be aligned for a ucred.
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      sender = credentials.pid;
    }
  }
  return n;
}

}  // namespace

// Takes every complete frame out of the assembler, checks its sender and appends the decoded ones
// to frames. False tells the caller to close the connection, after an oversized frame or a refused
// peer.
bool Connection::takeFrames(ReadState& reader, std::vector<Frame>& frames) {
  bool oversized = false;
  bool refused = false;
  for (;;) {
    auto next = reader.assembler.next();
    if (next.status == FrameAssembler::Status::NeedMore) break;
    if (next.status == FrameAssembler::Status::Oversized) {
      oversized = true;
      break;
    }
    // A service manager (root) that holds a service's name listens on its
    // socket whenever the service is not running, so a client that
    // connected then was told the manager is its peer, while the service,
    // which took the socket over, answers. When the first frame of a root
    // peer's connection comes from another process, the kernel is asked
    // who listens on the name now (the peer of a fresh connection): if that
    // is the sender, it is the service, and becomes the peer.
    if (!reader.peerSpoke && next.senders.size() == 1 && next.senders.front() != reader.peerPid) {
      bool fromManager = false;
      {
        std::lock_guard lock(mutex_);
        // A handover is considered only for a client connection whose peer is root and whose
        // socket is still current. Otherwise a foreign sender falls through to the check below.
        fromManager = !accepted_ && socket_ == reader.socket && peer_ && peer_->uid() == 0;
      }
      const bool privileged = (options_ & kPrivileged) != 0;
      auto service = fromManager ? currentListener(configuration_.namespaces, serviceName_, privileged) : std::nullopt;
      // Say the manager is pid 1 and the frame came from pid 812. If a fresh connection also
      // reports 812, that process becomes the peer; if it reports another pid, the peer stays as
      // it is and the frame is dropped below.
      if (service && service->pid() == next.senders.front()) {
        if (privileged && service->uid() != 0) {
          logMessage(log::Type::Error, "Service " + serviceName_ + " taken over by process " +
                                           std::to_string(service->pid()) + ", not run by root; closing");
          refused = true;
          break;
        }
        std::lock_guard lock(mutex_);
        // The lock was released while the listener was being asked, so the connection may have
        // been invalidated or moved to another socket, whose peer_ must not be overwritten.
        if (socket_ == reader.socket) {
          logMessage(log::Type::Debug, "Service " + serviceName_ + " handed over by process " +
                                           std::to_string(peer_->pid()) + " to process " + std::to_string(service->pid()));
          // Both change together, so the sender check and the identity that callers query name the
          // same process.
          reader.peerPid = service->pid();
          peer_ = std::move(service);
        }
      }
    }
    // Only the process the connection was checked for may speak on it: a
    // process that shares the socket (a child forked after connecting, for
    // one) is not the code that was identified.
    if (next.senders.size() != 1 || next.senders.front() != reader.peerPid) {
      std::string senders;
      for (pid_t sender : next.senders) senders += (senders.empty() ? "" : ", ") + std::to_string(sender);
      logMessage(log::Type::Error, "Message on " + description() + " sent by process " + senders +
                                       ", not the connected process; dropped");
      // Only this frame is dropped. The stream is still in step, so later messages from the
      // connected process get through.
      continue;
    }
    reader.peerSpoke = true;
    // The peer was checked once; a process that could trace it or write
    // its memory since may speak through it now. Asked again for every
    // message, as cheaply as the kernel allows.
    if (auto control = outsideControlOfVouchedPeer()) {
      logMessage(log::Type::Error,
                 "Message on " + description() + " refused, since " + *control + "; closing the connection");
      refused = true;
      break;
    }
    auto frame = decodeFramePayload(next.payload);
    if (!frame) {
      logMessage(log::Type::Error, "Malformed message from " + description() + " dropped");
      continue;
    }
    frames.push_back(std::move(*frame));
  }
  if (oversized) logMessage(log::Type::Error, "Frame above the size limit from " + description() + "; closing the connection");
  return !oversized && !refused;
}

void Connection::readLoop(const std::shared_ptr<ReadState>& reader) {
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (;;) {
    std::vector<Frame> frames;
    const bool open = takeFrames(*reader, frames);
    // Delivered on the reader's own thread as blocks of the connection's
    // queue: no hand-off to another thread on the way, and a peer cannot
    // run ahead of a busy connection by more than the socket buffer.
    for (auto& frame : frames) queue_->sync([this, &reader, &frame] { deliver(reader->socket, std::move(frame)); });
    // Tested after delivery, so frames that came before an oversized or refused one still reach
    // their handlers.
    if (!open) break;
    pid_t sender = FrameAssembler::kUnknownSender;
    ssize_t n = receiveWithSender(reader->socket->fd(), chunk, sender, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the stream, and a negative count here is an error other than EINTR; both end
    // the reader.
    if (n <= 0) break;
    reader->assembler.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)), sender);
  }
  reader->socket->shutdown();
  socketEnded(reader->socket);
}

// Does one read per wakeup from the shared watch. The watch is rearmed only once this round is
// over, which keeps two rounds from using the same assembler together.
void Connection::readReady(const std::shared_ptr<ReadState>& reader, std::uint64_t watchId) {
  // The buffer belongs to the pool thread and serves every connection read on it, so its bytes
  // must be in the assembler before this returns.
  thread_local std::vector<std::uint8_t> chunk(kReadChunk);
  pid_t sender = FrameAssembler::kUnknownSender;
  // MSG_DONTWAIT keeps a wakeup without data from blocking a pool thread; the watch is simply
  // rearmed.
  const ssize_t n = receiveWithSender(reader->socket->fd(), chunk, sender, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    SocketWatch::shared().rearm(watchId);
    return;
  }
  auto frames = std::make_shared<std::vector<Frame>>();
  bool open = n > 0;
  if (open) {
    reader->assembler.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)), sender);
    open = takeFrames(*reader, *frames);
  }
  // Delivered on the connection's queue, and only then is the socket read
  // again: a peer cannot run ahead of a busy connection by more than one
  // read, and a handler that blocks stalls its own connection, not the pool.
  queue_->async([self = shared_from_this(), reader, frames, open, watchId] {
    for (auto& frame : *frames) self->deliver(reader->socket, std::move(frame));
    if (open) {
      SocketWatch::shared().rearm(watchId);
      return;
    }
    reader->socket->shutdown();
    self->socketEnded(reader->socket);
    SocketWatch::shared().forget(watchId);
  });
}

std::optional<std::string> Connection::outsideControlOfVouchedPeer() const {
  // Without an earlier successful check there is no verdict on the peer that outside control could
  // overturn.
  if (!peerVouched_ || !configuration_.verifier) return std::nullopt;
  std::optional<PeerIdentity> peer;
  {
    std::lock_guard lock(mutex_);
    peer = peer_;
  }
  return peer ? configuration_.verifier->outsideControl(*peer) : std::nullopt;
}

// Runs as a queue block, so frames queued before it are handled first. An accepted connection is
// invalidated, while a client one only loses its socket: its interfaces, exported object and
// handlers stay for the next connect.
void Connection::socketEnded(const std::shared_ptr<Socket>& socket) {
  queue_->async([self = shared_from_this(), socket] {
    std::unique_lock lock(self->mutex_);
    // The connection may have been invalidated or given another socket by now, and messages on a
    // newer socket must not be failed.
    if (self->invalidated_ || self->socket_ != socket) return;
    if (self->accepted_) {
      // The peer of an accepted connection cannot come back: the connection is over.
      lock.unlock();
      self->invalidateFor("peer went away");
      return;
    }
    self->socket_.reset();
    // Taken before the handler runs: a message the handler sends connects anew and gets its own
    // pending_ entry, so it is not failed along with the old ones.
    std::vector<PendingReply> pending = self->takeOutstandingLocked();
    // Callables handed to the old peer mean nothing to a later one.
    std::map<std::uint64_t, ExportedCallable> callables;
    callables.swap(self->exportedCallables_);
    // Copied and not moved, unlike the invalidation handler, because a client connection can be
    // interrupted again after it reconnects.
    auto handler = self->interruptionHandler_;
    lock.unlock();
    logMessage(log::Type::Debug, "Connection " + self->description() + " interrupted");
    if (handler) handler();
    const ConnectionError error(ConnectionErrorCode::Interrupted,
                                "The connection to " + self->serviceName_ + " was interrupted.");
    for (auto& entry : pending) {
      if (entry.errorHandler) entry.errorHandler(error);
      if (entry.done) entry.done();
    }
  });
}

void Connection::deliver(const std::shared_ptr<Socket>& socket, Frame frame) {
  {
    std::lock_guard lock(mutex_);
    // Frames from a replaced socket are dropped, since their sequence numbers and callable ids
    // belong to state that is gone.
    if (invalidated_ || socket_ != socket) return;
  }
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, InvokeFrame>) {
          deliverInvoke(socket, std::move(f));
        } else if constexpr (std::is_same_v<F, ReplyFrame>) {
          deliverReply(socket, std::move(f));
        } else if constexpr (std::is_same_v<F, CallableInvokeFrame>) {
          deliverCallableInvoke(socket, std::move(f));
        } else {
          deliverError(std::move(f));
        }
      },
      frame);
}

void Connection::deliverInvoke(const std::shared_ptr<Socket>& socket, InvokeFrame frame) {
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
  {
    // The local references keep the interface, and with it method, and the object alive through
    // the call even if the owner replaces them meanwhile.
    std::lock_guard lock(mutex_);
    interface = exportedInterface_;
    object = exportedObject_;
  }
  const Method* method = interface ? interface->find(frame.selector) : nullptr;
  std::string problem;
  if (!method || !object) {
    problem = "no such message in the exported interface";
  } else if (method->reply.has_value() != (frame.sequence != 0)) {
    // Both sides must agree on whether a reply is due. If the interface has none but the sequence
    // is 5, the sender would wait for an answer that never comes; if it has one but the sequence
    // is 0, nobody awaits the reply.
    problem = "reply expectation differs from the interface";
  } else if (!matchesAll(method->arguments, frame.values)) {
    problem = "argument types do not match the interface";
  }
  if (!problem.empty()) {
    logMessage(log::Type::Error, "Message " + frame.selector + " from " + description() + " dropped: " + problem);
    // With sequence 0 the sender keeps no pending entry that an error could reach, so only the log
    // records the refusal.
    if (frame.sequence != 0)
      write(socket, ErrorFrame{frame.sequence, static_cast<std::uint32_t>(ConnectionErrorCode::MessageRefused),
                               "Message " + frame.selector + " refused: " + problem});
    return;
  }
  Invocation invocation;
  invocation.selector = frame.selector;
  invocation.arguments = fromWire(socket, method->arguments, std::move(frame.values));
  if (method->reply) invocation.reply = std::make_shared<ReplyCallable>(weak_from_this(), socket, frame.sequence, *method->reply);
  invocation.connection = shared_from_this();
  // Runs on the connection's queue, so later frames wait until receive returns. The reply may be
  // sent after that, through invocation.reply.
  object->receive(std::move(invocation));
}

void Connection::deliverReply(const std::shared_ptr<Socket>& socket, ReplyFrame frame) {
  PendingReply entry;
  {
    std::unique_lock lock(mutex_);
    auto it = pending_.find(frame.sequence);
    if (it == pending_.end()) {
      // description() takes the mutex itself.
      lock.unlock();
      logMessage(log::Type::Error, "Reply to no outstanding message from " + description() + " dropped");
      return;
    }
    entry = std::move(it->second);
    // Removed before the handler runs, so a second reply with this number finds nothing and an
    // interruption cannot fail the message as well.
    pending_.erase(it);
  }
  if (!matchesAll(entry.types, frame.values)) {
    logMessage(log::Type::Error, "Reply from " + description() + " dropped: its types do not match the interface");
    if (entry.errorHandler)
      entry.errorHandler(ConnectionError(ConnectionErrorCode::MessageRefused, "The reply did not match the interface."));
  } else if (entry.reply) {
    entry.reply(fromWire(socket, entry.types, std::move(frame.values)));
  }
  // Comes after the handler, so a synchronous sender wakes only when its reply or error has been
  // dealt with.
  if (entry.done) entry.done();
}

void Connection::deliverCallableInvoke(const std::shared_ptr<Socket>& socket, CallableInvokeFrame frame) {
  ExportedCallable entry;
  {
    std::unique_lock lock(mutex_);
    auto it = exportedCallables_.find(frame.callable);
    if (it == exportedCallables_.end()) {
      lock.unlock();
      logMessage(log::Type::Error, "Call of an unknown callable from " + description() + " dropped");
      return;
    }
    // Copied and left in the map, because the peer may call it repeatedly until the connection is
    // interrupted or invalidated. The copy also keeps the callable alive once the lock is
    // released.
    entry = it->second;
  }
  if (!matchesAll(entry.parameters, frame.values)) {
    logMessage(log::Type::Error, "Call of a callable from " + description() + " dropped: its types do not match");
    return;
  }
  entry.callable->call(fromWire(socket, entry.parameters, std::move(frame.values)));
}

void Connection::deliverError(ErrorFrame frame) {
  PendingReply entry;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(frame.sequence);
    // The message may already have been completed by a reply or failed with its connection, in
    // which case nobody is left to tell.
    if (it == pending_.end()) return;
    entry = std::move(it->second);
    pending_.erase(it);
  }
  logMessage(log::Type::Error, "Message to " + description() + " refused by the peer: " + frame.text);
  // The sender gets MessageRefused with the peer's text, whatever code the frame carries.
  if (entry.errorHandler) entry.errorHandler(ConnectionError(ConnectionErrorCode::MessageRefused, frame.text));
  if (entry.done) entry.done();
}

}  // namespace vorne::qrel
