/*
 * Tests Qrel connections end to end over real Unix sockets, with the service and its clients in
 * one test process. A fixture starts a listener in temporary namespaces, its delegate accepts
 * connections and records their server sides, and the tests send through proxies and check what
 * the handlers recorded. A second kind of client, written directly on a socket, sends frames a
 * proxy would refuse to send: wrong types, stray replies, an oversized length, or bytes from a
 * forked child. Synchronous sends need no further waiting, while asynchronous ones are paired with
 * a semaphore or a polled event list before results are read. Teardown has to invalidate both ends
 * and drain their queues, because handlers hold references into the test.
 */
#include "platform/qrel/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/testing.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/qrel/value_codec.h"

namespace vorne::qrel {
namespace {

using namespace std::chrono_literals;
using testing::EchoDelegate;
using testing::EchoObject;
using testing::echoInterface;
using testing::kEchoServiceName;

// Records the order in which handlers ran, from any thread.
class Events {
 public:
  // Locked because handlers call this from connection queues while the test thread polls the list.
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so the caller can compare it while handlers go on adding.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Polls until at least `count` events exist, and returns false once the timeout has passed. It
  // does not notice surplus events, so callers compare the whole list afterwards.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (all().size() >= count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Remembers the server side of each accepted connection.
class RecordingDelegate : public ListenerDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<ExportedObject> object) : object_(std::move(object)) {}
  // The interface, object and handler are in place before resume(), so the first message already
  // finds something to be delivered to. The list has its own lock because the test thread reads it
  // while connections are being accepted.
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(echoInterface());
    connection->setExportedObject(object_);
    // The handler owns a copy of the semaphore, and the test waits on the member, so this relies
    // on copies sharing one count. Holding a copy instead of `this` keeps the handler independent
    // of how long the delegate lives, which matters where a test replaces the delegate.
    connection->setInvalidationHandler([ended = ended]() mutable { ended.signal(); });
    connection->resume();
    std::lock_guard lock(mutex_);
    accepted_.push_back(connection);
    return true;
  }
  std::vector<std::shared_ptr<Connection>> accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Signalled when a server side connection has been invalidated.
  DispatchSemaphore ended{0};

 private:
  std::shared_ptr<ExportedObject> object_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> accepted_;
};

// Runs one listener and tracks the clients made for it. Members are destroyed in reverse order, so
// `events_` goes first, before the connections whose handlers write to it. That is why TearDown
// must finish those handlers before destruction begins.
class QrelConnectionTest : public ::testing::Test {
 protected:
  // The delegate is set before the listener resumes, so no connection can arrive while there is
  // none to decide on it.
  void SetUp() override {
    object_ = std::make_shared<EchoObject>();
    delegate_ = std::make_shared<RecordingDelegate>(object_);
    listener_ = Listener::forService(kEchoServiceName, configuration());
    listener_->setDelegate(delegate_);
    listener_->resume();
  }
  void TearDown() override {
    // Handlers run on the queues after invalidate(); drain them while what
    // they capture is still alive.
    auto all = clients_;
    // Only server sides recorded by the current `delegate_` are found here. A test that installs a
    // delegate of another type has to invalidate its accepted connections itself.
    for (auto& connection : delegate_->accepted()) all.push_back(connection);
    for (auto& connection : all) connection->invalidate();
    // The queue is serial, so an empty block run with sync() returns only after the handlers
    // queued before it, including the invalidation handler that invalidate() causes. All
    // connections are invalidated first, so none is still in use while another is drained.
    for (auto& connection : all) connection->queue()->sync([] {});
    listener_->invalidate();
  }

  // The roots are temporary ones, which keeps the tests apart from services registered on the
  // machine. The null verifier means that questions about the peer's code get no positive answer.
  Configuration configuration() const { return Configuration{namespaces_.roots(), nullptr}; }

  // Returns the connection not yet resumed, so that a test can install its handlers first. It is
  // also remembered in `clients_`, which is how TearDown gets to invalidate and drain it.
  std::shared_ptr<Connection> client(const std::string& name = kEchoServiceName, std::uint64_t options = 0) {
    auto connection = Connection::toService(name, options, configuration());
    connection->setRemoteInterface(echoInterface());
    clients_.push_back(connection);
    return connection;
  }

  // Declared first and therefore destroyed last, so it still captures what the listener and the
  // connections log while they go away.
  vorne::log::testing::CapturedLog log_;
  testing::TemporaryNamespaces namespaces_;
  std::shared_ptr<EchoObject> object_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<Listener> listener_;
  std::vector<std::shared_ptr<Connection>> clients_;
  Events events_;
};

TEST_F(QrelConnectionTest, AsyncProxyDeliversTheReplyOnTheConnectionQueue) {
  auto connection = client();
  connection->resume();
  DispatchSemaphore replied(0);
  Value answer;
  bool onQueue = false;
  // Holds a signed number, an unsigned one, a string and two levels of nesting, so the equality
  // check below also covers the kinds of the values and not just their text.
  Dictionary sent{{"Amberlit", Value(23)}, {"nested", Value(Array{Value(1u), Value("x")})}};
  connection->remoteProxy([](const ConnectionError&) { FAIL(); })
      ->send("echo:reply:", {Value(sent)}, [&](std::vector<Argument> values) {
        answer = *values.at(0).value();
        onQueue = DispatchQueue::isCurrent(*connection->queue());
        replied.signal();
      });
  // The handler writes `answer` and `onQueue` on another thread. Waiting here makes those writes
  // visible to the checks and keeps the captured locals alive until the handler has signalled.
  ASSERT_TRUE(replied.wait(10s));
  EXPECT_EQ(answer, Value(sent));
  EXPECT_TRUE(onQueue);
}

// Results go into plain locals with no semaphore, because a synchronous send() returns only after
// the reply handler has run. If it returned earlier, `sum` would still be empty at the check.
TEST_F(QrelConnectionTest, SynchronousProxyReturnsAfterTheReplyHasRun) {
  auto connection = client();
  connection->resume();
  std::optional<std::uint64_t> sum;
  UUID sentId = UUID::random();
  std::optional<UUID> echoedId;
  auto proxy = connection->synchronousRemoteProxy([](const ConnectionError&) { FAIL(); });
  // Signed integers are sent as the unsigned ones the interface declares.
  proxy->send("add:to:reply:", {2, 3}, [&](std::vector<Argument> values) { sum = values.at(0).value()->asUInt64(); });
  EXPECT_EQ(sum, 5u);
  // A UUID travels as its own kind of argument, so it is read with uuid() and not with value().
  proxy->send("echoUUID:reply:", {sentId}, [&](std::vector<Argument> values) { echoedId = *values.at(0).uuid(); });
  EXPECT_EQ(echoedId, sentId);
}

// The send has to stay blocked until the reply callable is finally called; only then does "ping"
// come back as "ping later". Returning when the message had merely been received would leave
// `answer` empty.
TEST_F(QrelConnectionTest, ReplyCallableAnsweredLaterFromAnotherThread) {
  auto connection = client();
  connection->resume();
  std::string answer;
  connection->synchronousRemoteProxy([](const ConnectionError&) { FAIL(); })
      ->send("replyLater:reply:", {"ping"}, [&](std::vector<Argument> values) {
        answer = *values.at(0).value()->asString();
      });
  EXPECT_EQ(answer, "ping later");
}

TEST_F(QrelConnectionTest, KeptCallableIsInvokedTwiceOnTheConnectionQueue) {
  auto connection = client();
  connection->resume();
  Events calls;
  // Each call records its text, with " off-queue" appended when it runs elsewhere, so the one list
  // comparison checks number, order and queue together. The connection is captured by reference
  // because it stores the callables it sends; a copied pointer here could make it keep itself
  // alive.
  auto callable = makeCallable([&](std::vector<Argument> values) {
    calls.add(*values.at(0).value()->asString() + (DispatchQueue::isCurrent(*connection->queue()) ? "" : " off-queue"));
  });
  connection->remoteProxy([](const ConnectionError&) { FAIL(); })->send("keepCallable:", {callable});
  ASSERT_TRUE(calls.waitFor(2));
  EXPECT_EQ(calls.all(), (std::vector<std::string>{"first", "second"}));
}

// No peer was ever reached, so the connection ends for good and must not report an interruption.
// The expected list also fixes the order: the invalidation handler runs before the error handler.
// As the synchronous send returns after the error handler, both events are recorded by then.
TEST_F(QrelConnectionTest, MissingNameInvalidatesThenCallsTheErrorHandler) {
  auto connection = client("com.orvel.qrel.test.missing");
  Events& events = events_;
  connection->setInterruptionHandler([&] { events.add("interrupted"); });
  connection->setInvalidationHandler([&] { events.add("invalidated"); });
  connection->resume();
  bool replied = false;
  std::optional<ConnectionErrorCode> code;
  connection->synchronousRemoteProxy([&](const ConnectionError& error) {
        events.add("error");
        code = error.errorCase();
      })
      ->send("echo:reply:", {"x"}, [&](std::vector<Argument>) { replied = true; });
  EXPECT_FALSE(replied);
  EXPECT_EQ(code, ConnectionErrorCode::Invalid);
  EXPECT_EQ(events.all(), (std::vector<std::string>{"invalidated", "error"}));
}

TEST_F(QrelConnectionTest, ConnectsOnlyOnTheFirstMessage) {
  auto connection = client();
  connection->resume();
  // Gives a connection that wrongly connected on resume() time to show up in the delegate's list.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(delegate_->accepted().empty());
  EXPECT_EQ(connection->processIdentifier(), 0);
  // No reply handler is passed, yet the send still waits for the answer, so the peer is known when
  // it returns.
  connection->synchronousRemoteProxy([](const ConnectionError&) { FAIL(); })->send("echo:reply:", {1});
  EXPECT_EQ(delegate_->accepted().size(), 1u);
  // Client and service share this process, so the peer's identifier changes from 0 before the
  // connect to the test's own.
  EXPECT_EQ(connection->processIdentifier(), ::getpid());
}

TEST_F(QrelConnectionTest, MessagesSentBeforeResumeGoOutAfterIt) {
  auto connection = client();
  DispatchSemaphore replied(0);
  connection->remoteProxy([](const ConnectionError&) { FAIL(); })
      ->send("echo:reply:", {"early"}, [&](std::vector<Argument>) { replied.signal(); });
  // The short wait is expected to time out: the message is held back, and not even a socket is
  // opened, until resume().
  EXPECT_FALSE(replied.wait(100ms));
  EXPECT_TRUE(delegate_->accepted().empty());
  connection->resume();
  EXPECT_TRUE(replied.wait(10s));
}

// The order of the expected list does the waiting: the second synchronous send returns after its
// error handler, which comes behind the invalidation handler. The repeated invalidate() would show
// as a second "invalidated", and a message that still got through as a second "reply".
TEST_F(QrelConnectionTest, OwnInvalidateCallsTheInvalidationHandlerOnceAndRefusesLaterMessages) {
  auto connection = client();
  Events& events = events_;
  connection->setInterruptionHandler([&] { events.add("interrupted"); });
  connection->setInvalidationHandler([&] { events.add(DispatchQueue::isCurrent(*connection->queue()) ? "invalidated" : "off-queue"); });
  connection->resume();
  auto proxy = connection->synchronousRemoteProxy([&](const ConnectionError& error) {
    events.add(error.errorCase() == ConnectionErrorCode::Invalid ? "error invalid" : "error other");
  });
  proxy->send("echo:reply:", {1}, [&](std::vector<Argument>) { events.add("reply"); });
  connection->invalidate();
  connection->invalidate();
  proxy->send("echo:reply:", {2}, [&](std::vector<Argument>) { events.add("reply"); });
  EXPECT_EQ(events.all(), (std::vector<std::string>{"reply", "invalidated", "error invalid"}));
}

TEST_F(QrelConnectionTest, ServerEndingTheConnectionInterruptsAndTheNextMessageReconnects) {
  auto connection = client();
  // The fixture's list is used, not a local one, because the invalidation handler first runs in
  // TearDown, when the locals of this body are already gone.
  Events& events = events_;
  connection->setInterruptionHandler([&] { events.add("interrupted"); });
  connection->setInvalidationHandler([&] { events.add("invalidated"); });
  connection->resume();
  auto proxy = connection->synchronousRemoteProxy([&](const ConnectionError&) { events.add("error"); });
  proxy->send("echo:reply:", {1}, [&](std::vector<Argument>) { events.add("reply"); });
  ASSERT_EQ(delegate_->accepted().size(), 1u);
  // Only the server's end is invalidated. The client's connection stays valid, so it reports an
  // interruption and keeps its handlers for the next peer.
  delegate_->accepted()[0]->invalidate();
  // The two events are the first reply and the interruption. Without this wait the next message
  // could still go to the lost socket and end in "error" instead of causing a new connect.
  ASSERT_TRUE(events.waitFor(2));
  proxy->send("echo:reply:", {2}, [&](std::vector<Argument>) { events.add("reply"); });
  EXPECT_EQ(events.all(), (std::vector<std::string>{"reply", "interrupted", "reply"}));
  // The delegate's list only grows, so the second entry is the reconnect.
  EXPECT_EQ(delegate_->accepted().size(), 2u);
}

TEST_F(QrelConnectionTest, MessageWithoutReplyLostWithThePeerFailsAfterTheInterruption) {
  auto connection = client();
  Events& events = events_;
  connection->setInterruptionHandler([&] { events.add("interrupted"); });
  connection->resume();
  // Hold the client's reader inside a reply handler, so the end of the stream
  // is not yet seen when the next message finds the peer gone.
  DispatchSemaphore entered(0);
  // The reply handler runs on the client's queue and blocks there on `gate`, which also holds up
  // the handling of the lost peer. Both semaphores are captured as copies, so the handler does not
  // refer to locals of this body.
  DispatchSemaphore gate(0);
  connection->remoteProxy([](const ConnectionError&) {})
      ->send("echo:reply:", {1}, [entered, gate](std::vector<Argument>) mutable {
        entered.signal();
        gate.wait();
      });
  ASSERT_TRUE(entered.wait(10s));
  ASSERT_EQ(delegate_->accepted().size(), 1u);
  delegate_->accepted()[0]->invalidate();
  // The second message must be sent after the server side has ended; otherwise it could still be
  // delivered and no error would follow.
  ASSERT_TRUE(delegate_->ended.wait(10s));
  // This method declares no reply, so there is no pending reply through which the loss could be
  // noticed. The failed write itself has to be remembered and reported later.
  connection->remoteProxy([&](const ConnectionError&) { events.add("error"); })
      ->send("keepCallable:", {makeCallable([](std::vector<Argument>) {})});
  // Lets the client's queue go on. It now handles the end of the socket, calling the interruption
  // handler first and then failing the unsent message.
  gate.signal();
  ASSERT_TRUE(events.waitFor(2));
  EXPECT_EQ(events.all(), (std::vector<std::string>{"interrupted", "error"}));
}

TEST_F(QrelConnectionTest, ServerSeesTheClientAsTheKernelReportsIt) {
  auto connection = client();
  connection->resume();
  connection->synchronousRemoteProxy([](const ConnectionError&) { FAIL(); })->send("echo:reply:", {1});
  ASSERT_EQ(delegate_->accepted().size(), 1u);
  auto server = delegate_->accepted()[0];
  EXPECT_EQ(server->processIdentifier(), ::getpid());
  EXPECT_EQ(server->effectiveUserIdentifier(), ::geteuid());
  EXPECT_EQ(server->effectiveGroupIdentifier(), ::getegid());
  // The token pairs the process identifier with the start time of the process, so a later process
  // that is given the same identifier does not match it.
  AuditToken token = server->auditToken();
  EXPECT_EQ(token.pid(), ::getpid());
  EXPECT_EQ(token.startTime(), processStartTime(::getpid()));
  EXPECT_TRUE(auditTokenIsCurrent(token));
  // Without an verifier nothing about the peer's code is known.
  EXPECT_FALSE(server->valueForEntitlement("com.orvel.private.valdrin.pluginservice"));
  EXPECT_FALSE(server->peerSatisfiesRequirement("anchor orvel"));
}

TEST_F(QrelConnectionTest, MessageOutsideTheRemoteInterfaceIsRefusedLocally) {
  auto connection = client();
  connection->resume();
  std::vector<ConnectionErrorCode> codes;
  auto proxy = connection->synchronousRemoteProxy([&](const ConnectionError& error) { codes.push_back(error.errorCase()); });
  proxy->send("unknown:reply:", {1});
  proxy->send("add:to:reply:", {"two", 3});
  // -2 has no unsigned equivalent, so it is refused, whereas a non-negative signed number such as
  // 3 is converted and sent.
  proxy->send("add:to:reply:", {-2, 3});
  // Nested deeper than the peer would decode: refused here, not dropped there.
  Value deep(1u);
  // The loop runs one time more than the limit and adds one array each time. With a limit of 3,
  // for example, the integer would end up inside 4 arrays.
  for (int i = 0; i <= kMaxValueDepth; ++i) deep = Value(Array{std::move(deep)});
  proxy->send("echo:reply:", {deep});
  // One refusal for each of the four sends, built as four copies of the same code. The zero count
  // below shows that the service was handed none of them.
  EXPECT_EQ(codes, std::vector<ConnectionErrorCode>(4, ConnectionErrorCode::MessageRefused));
  EXPECT_EQ(object_->receivedCount(), 0);
}

TEST_F(QrelConnectionTest, CallingACallableOfAnEndedConnectionIsALoggedNoOp) {
  // A server that keeps the callable without calling it.
  class Keeper : public ExportedObject {
   public:
    void receive(Invocation invocation) override {
      // Copying the callable out lets it outlive the invocation. It is stored before the signal,
      // so the test may read `kept` once its wait has succeeded.
      kept = *invocation.arguments.at(0).callable();
      received.signal();
    }
    CallablePtr kept;
    DispatchSemaphore received{0};
  };
  auto keeper = std::make_shared<Keeper>();
  // Replacing the member as well as the listener's delegate keeps TearDown and the `ended`
  // semaphore on the delegate that really accepts the connection.
  delegate_ = std::make_shared<RecordingDelegate>(keeper);
  listener_->setDelegate(delegate_);
  auto connection = client();
  connection->resume();
  std::atomic<int> calls{0};
  connection->remoteProxy([](const ConnectionError&) {})
      ->send("keepCallable:", {makeCallable([&](std::vector<Argument>) { ++calls; })});
  ASSERT_TRUE(keeper->received.wait(10s));
  connection->invalidate();
  // Waits until the server side knows that its peer is gone. Calling the kept callable earlier
  // could take the path of a connection that is still open, and the expected log line might not
  // appear.
  ASSERT_TRUE(delegate_->ended.wait(10s));
  keeper->kept->call({"too late"});
  EXPECT_EQ(calls.load(), 0);
  auto messages = log_.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("called after its peer went away") != std::string::npos; }));
}

TEST_F(QrelConnectionTest, BlockingHandlerStallsOnlyItsOwnConnection) {
  class Blocking : public EchoObject {
   public:
    void receive(Invocation invocation) override {
      // Only this selector blocks, and it does so on the queue of the accepted connection that
      // received it. Other messages get the ordinary echo behaviour, so one object can serve both
      // clients.
      if (invocation.selector == "stall:reply:") {
        entered.signal();
        release.wait();
        invocation.reply->call({"released"});
        return;
      }
      EchoObject::receive(std::move(invocation));
    }
    DispatchSemaphore entered{0};
    DispatchSemaphore release{0};
  };
  auto blocking = std::make_shared<Blocking>();
  delegate_ = std::make_shared<RecordingDelegate>(blocking);
  listener_->setDelegate(delegate_);
  auto stalled = client();
  auto other = client();
  stalled->resume();
  other->resume();
  DispatchSemaphore stalledReplied(0);
  stalled->remoteProxy([](const ConnectionError&) {})
      ->send("stall:reply:", {}, [&](std::vector<Argument>) { stalledReplied.signal(); });
  // Ensures that the handler is really blocked before the other client sends; otherwise its answer
  // would prove nothing.
  ASSERT_TRUE(blocking->entered.wait(10s));
  bool otherReplied = false;
  other->synchronousRemoteProxy([](const ConnectionError&) {})
      ->send("echo:reply:", {1}, [&](std::vector<Argument>) { otherReplied = true; });
  EXPECT_TRUE(otherReplied);
  // A zero timeout only looks at the semaphore, which confirms that the first reply was still held
  // back while the other client was answered.
  EXPECT_FALSE(stalledReplied.wait(0ms));
  // Also needed for the end of the test: TearDown waits on this connection's queue and could not
  // finish while the handler is blocked.
  blocking->release.signal();
  EXPECT_TRUE(stalledReplied.wait(10s));
}

TEST_F(QrelConnectionTest, EverySocketIsCloseOnExec) {
  auto connection = client();
  connection->resume();
  connection->synchronousRemoteProxy([](const ConnectionError&) {})->send("echo:reply:", {1});
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    // The link of a socket descriptor reads "socket:" followed by its inode, and rfind() with
    // position 0 tests for that prefix. An error means the descriptor was closed after the
    // directory was listed, so it is skipped.
    if (error || target.string().rfind("socket:", 0) != 0) continue;
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    // The descriptor may also vanish between reading its link and this call, as other threads of
    // the process open and close files.
    if (flags < 0) continue;
    ++sockets;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd;
  }
  // The listener, the client and the accepted end.
  EXPECT_GE(sockets, 3);
}

// ---- A peer that writes frames by hand ----------------------------------

class RawPeer {
 public:
  explicit RawPeer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The address was zeroed above, so the path
    // stays terminated even when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Limits each receive to 10 seconds, so a missing answer makes read() return none and does not
    // hang the test.
    timeval timeout{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  bool connected() const { return connected_; }
  // Writes the bytes from a forked child that shares this socket, as a
  // process that kept a connection across fork would.
  void writeFromChild(const std::vector<std::uint8_t>& bytes) {
    // The child inherits the connected descriptor, so its bytes enter the same stream, but the
    // kernel attributes them to the child's process identifier. It leaves through _exit(), which
    // skips the exit handlers and buffered output inherited from the test.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only async-signal-safe calls in the child of a threaded process.
      ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ::_exit(sent == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child fixes the order in the stream: its bytes are written before the parent
    // sends anything more. Exit status 0 means that all of them were sent.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A failed assertion returns only from this helper; it marks the test as failed, but the caller
  // goes on.
  void write(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(tryWrite(bytes)); }
  // A peer whose connection the listener may already have closed: the send
  // then fails (EPIPE or ECONNRESET) instead of being written.
  bool tryWrite(const std::vector<std::uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would by default
    // end the whole test process. A partial send counts as failure too.
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next frame, or none at the end of the stream.
  std::optional<Frame> read() {
    // Reads the fixed-size header, takes the payload length from it and then reads exactly that
    // much. None is also returned when the stream ends inside a frame or the receive timeout
    // passes.
    std::uint8_t header[kFrameHeaderSize];
    if (!readExactly(header, sizeof header)) return std::nullopt;
    std::vector<std::uint8_t> payload(framePayloadLength(std::span<const std::uint8_t, kFrameHeaderSize>(header)));
    if (!readExactly(payload.data(), payload.size())) return std::nullopt;
    return decodeFramePayload(payload);
  }

 private:
  // A stream may hand over fewer bytes than asked for. For a size of 5, a first receive of 2
  // leaves `got` at 2, and the next call asks for 3 bytes at `out + 2`. Zero means the end of the
  // stream and a negative result an error or timeout; both give false.
  bool readExactly(std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::recv(fd_.get(), out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  UniqueFd fd_;
  bool connected_ = false;
};

TEST_F(QrelConnectionTest, ForgedTypeIsDroppedAndRefusedWhileTheConnectionGoesOn) {
  RawPeer peer(listener_->socketPath());
  ASSERT_TRUE(peer.connected());
  struct Forged {
    const char* name;
    InvokeFrame frame;
  };
  // The frames are encoded directly, which bypasses the checks a proxy makes before sending, so
  // the receiving side alone has to refuse them. Each has its own sequence number, so an error can
  // be matched to the frame that caused it.
  const std::vector<Forged> forged = {
      {"string for unsigned", InvokeFrame{1, "add:to:reply:", {Value("2"), Value(3u)}}},
      {"signed for unsigned", InvokeFrame{2, "add:to:reply:", {Value(2), Value(3u)}}},
      {"data for a uuid", InvokeFrame{3, "echoUUID:reply:", {Value(Data(16, 1))}}},
      {"missing argument", InvokeFrame{4, "add:to:reply:", {Value(2u)}}},
      {"unknown selector", InvokeFrame{5, "rm:reply:", {Value("/")}}},
      {"no reply slot", InvokeFrame{6, "keepCallable:", {CallableReference{1}}}},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.name);
    peer.write(*encodeFrame(f.frame));
    auto answer = peer.read();
    ASSERT_TRUE(answer);
    auto* error = std::get_if<ErrorFrame>(&*answer);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->sequence, f.frame.sequence);
    EXPECT_EQ(error->code, static_cast<std::uint32_t>(ConnectionErrorCode::MessageRefused));
  }
  EXPECT_EQ(object_->receivedCount(), 0);
  // A well-formed message on the same socket is answered with 2 + 3 = 5, so the refusals neither
  // closed the connection nor put its framing out of step.
  peer.write(*encodeFrame(InvokeFrame{7, "add:to:reply:", {Value(2u), Value(3u)}}));
  auto answer = peer.read();
  ASSERT_TRUE(answer);
  auto* reply = std::get_if<ReplyFrame>(&*answer);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->sequence, 7u);
  EXPECT_EQ(std::get<Value>(reply->values.at(0)), Value(5u));
}

TEST_F(QrelConnectionTest, FramesFromAnotherProcessOnTheSocketAreDropped) {
  RawPeer peer(listener_->socketPath());
  ASSERT_TRUE(peer.connected());
  const auto add = [](std::uint64_t sequence) {
    return *encodeFrame(InvokeFrame{sequence, "add:to:reply:", {Value(2u), Value(3u)}});
  };
  // A whole frame from the child, then a frame the connected process begins
  // and the child finishes: neither may be taken as the connected process's.
  peer.writeFromChild(add(1));
  const auto split = add(2);
  // Signed because it is added to iterators. The parent sends the bytes before this offset and the
  // child the rest, so the frame is complete but has two senders.
  const auto half = static_cast<std::ptrdiff_t>(split.size() / 2);
  peer.write(std::vector<std::uint8_t>(split.begin(), split.begin() + half));
  peer.writeFromChild(std::vector<std::uint8_t>(split.begin() + half, split.end()));
  peer.write(add(3));
  auto answer = peer.read();
  ASSERT_TRUE(answer);
  auto* reply = std::get_if<ReplyFrame>(&*answer);
  ASSERT_NE(reply, nullptr);
  // The first frame to come back answers the third message, so the two before it got neither a
  // reply nor an error. It also shows that the dropped bytes were consumed up to the frame
  // boundary, or the third frame could not have been decoded.
  EXPECT_EQ(reply->sequence, 3u);
  EXPECT_EQ(object_->receivedCount(), 1);
  std::size_t dropped = 0;
  for (const auto& message : log_.messages())
    if (message.find("not the connected process; dropped") != std::string::npos) ++dropped;
  // One log line for each dropped frame: the child's whole one and the one with two senders.
  EXPECT_EQ(dropped, 2u);
}

TEST_F(QrelConnectionTest, SlowChecksOfSomePeersDelayNeitherAcceptingNorAnsweringOthers) {
  // The first connections' checks hang until the test lets them go, as the
  // check of a peer with a huge executable would; a later client (of the same
  // user, and fewer slow ones than a concurrent queue runs at once) must be
  // accepted and answered meanwhile.
  class SlowForFirst : public ListenerDelegate {
   public:
    SlowForFirst(int slow, std::shared_ptr<RecordingDelegate> accepting) : slow_(slow), accepting_(std::move(accepting)) {}
    bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) override {
      // fetch_sub() returns the value before the subtraction. Starting at 3, the first three calls
      // see 3, 2 and 1 and block; the fourth sees 0 and is passed on to the accepting delegate.
      // Being atomic, the count stays right when checks run concurrently.
      if (slow_.fetch_sub(1) > 0) {
        entered.signal();
        release.wait();
        return false;
      }
      return accepting_->shouldAcceptNewConnection(listener, connection);
    }
    DispatchSemaphore entered{0};
    DispatchSemaphore release{0};

   private:
    std::atomic<int> slow_;
    std::shared_ptr<RecordingDelegate> accepting_;
  };
  constexpr int kSlow = 3;
  auto delegate = std::make_shared<SlowForFirst>(kSlow, delegate_);
  listener_->setDelegate(delegate);
  std::vector<std::unique_ptr<RawPeer>> slowPeers;
  for (int i = 0; i < kSlow; ++i) {
    slowPeers.push_back(std::make_unique<RawPeer>(listener_->socketPath()));
    // Each slow peer's check must have begun before the next connection is made. This guarantees
    // that the raw peers use up the slow turns and the real client does not.
    ASSERT_TRUE(delegate->entered.wait(60s));
  }
  auto connection = client();
  connection->resume();
  DispatchSemaphore replied(0);
  connection->remoteProxy([](const ConnectionError&) {})
      ->send("add:to:reply:", {Value(2u), Value(3u)}, [&](std::vector<Argument>) { replied.signal(); });
  // Generous: this only fails when the answer waits for the slow checks.
  EXPECT_TRUE(replied.wait(60s));
  // The slow checks were still in flight all along: none has been let go yet.
  for (int i = 0; i < kSlow; ++i) delegate->release.signal();
  // The released checks return false, so these connections are closed and their peers read the end
  // of the stream.
  for (auto& peer : slowPeers) EXPECT_FALSE(peer->read());
}

TEST_F(QrelConnectionTest, StrayRepliesAndCallsAreDroppedWhileTheConnectionGoesOn) {
  RawPeer peer(listener_->socketPath());
  ASSERT_TRUE(peer.connected());
  // Frames that answer nothing this side sent: each is logged and dropped, and
  // the connection must still serve the next message.
  const std::vector<Frame> strays = {
      ReplyFrame{42, {Value(1u)}},
      CallableInvokeFrame{42, {Value("x")}},
      ErrorFrame{42, 4101, "no such message"},
  };
  // Nothing is read between the strays and the real message. As the first frame that comes back
  // must be the reply to sequence 1, an answer to any stray would make the test fail.
  for (const auto& stray : strays) peer.write(*encodeFrame(stray));
  peer.write(*encodeFrame(InvokeFrame{1, "add:to:reply:", {Value(2u), Value(3u)}}));
  auto answer = peer.read();
  ASSERT_TRUE(answer);
  auto* reply = std::get_if<ReplyFrame>(&*answer);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->sequence, 1u);
}

TEST_F(QrelConnectionTest, OversizedFrameClosesTheConnection) {
  RawPeer peer(listener_->socketPath());
  ASSERT_TRUE(peer.connected());
  std::uint32_t tooLong = kMaxFramePayload + 1;
  // Writes the length with its lowest byte first; 0x01020304 would go out as 04 03 02 01. No
  // payload follows, so the service has to reject the frame from the header alone.
  peer.write({static_cast<std::uint8_t>(tooLong), static_cast<std::uint8_t>(tooLong >> 8),
              static_cast<std::uint8_t>(tooLong >> 16), static_cast<std::uint8_t>(tooLong >> 24), 1});
  EXPECT_FALSE(peer.read());
  EXPECT_EQ(object_->receivedCount(), 0);
}

TEST_F(QrelConnectionTest, ReplyOfTheWrongTypeCallsTheErrorHandlerInstead) {
  // A server whose reply does not match what the client's interface declares.
  auto lying = std::make_shared<Interface>(
      "Lying", std::vector<Method>{{"echo:reply:", {ArgumentType::any()}, std::vector<ArgumentType>{ArgumentType::string()}}});
  class Liar : public ListenerDelegate {
   public:
    explicit Liar(std::shared_ptr<const Interface> interface) : interface_(std::move(interface)) {}
    bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
      class Object : public ExportedObject {
        void receive(Invocation invocation) override { invocation.reply->call({"not what you asked for"}); }
      };
      connection->setExportedInterface(interface_);
      connection->setExportedObject(std::make_shared<Object>());
      connection->resume();
      connections.push_back(connection);
      return true;
    }
    std::vector<std::shared_ptr<Connection>> connections;

   private:
    std::shared_ptr<const Interface> interface_;
  };
  auto liar = std::make_shared<Liar>(lying);
  listener_->setDelegate(liar);
  // Made without client(), which would set the echo interface. It is added to `clients_` by hand
  // so that TearDown still drains it.
  auto connection = Connection::toService(kEchoServiceName, 0, configuration());
  clients_.push_back(connection);
  connection->setRemoteInterface(std::make_shared<Interface>(
      "Expecting", std::vector<Method>{{"echo:reply:", {ArgumentType::any()}, std::vector<ArgumentType>{ArgumentType::unsignedInteger()}}}));
  connection->resume();
  std::vector<std::string> events;
  connection->synchronousRemoteProxy([&](const ConnectionError& error) {
        events.push_back(error.errorCase() == ConnectionErrorCode::MessageRefused ? "refused" : "other");
      })
      ->send("echo:reply:", {1}, [&](std::vector<Argument>) { events.push_back("reply"); });
  // The list has exactly one entry: the error handler replaced the reply handler and did not run
  // in addition to it.
  EXPECT_EQ(events, std::vector<std::string>{"refused"});
  // TearDown looks only at `delegate_`, which never saw these connections, so they are ended here.
  for (auto& c : liar->connections) c->invalidate();
}

TEST_F(QrelConnectionTest, ReplyThatCannotBeSentCallsTheSendersErrorHandler) {
  // The server answers with what its own interface cannot carry: the sender
  // must hear of it rather than wait for a reply that never comes.
  auto interface = std::make_shared<Interface>(
      "Replies", std::vector<Method>{{"reply:reply:", {ArgumentType::string()},
                                      std::vector<ArgumentType>{ArgumentType::any()}}});
  class Replier : public ListenerDelegate {
   public:
    explicit Replier(std::shared_ptr<const Interface> interface) : interface_(std::move(interface)) {}
    bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
      class Object : public ExportedObject {
        void receive(Invocation invocation) override {
          const std::string kind = *invocation.arguments.at(0).value()->asString();
          // The reply is declared as any value, but a UUID is an argument kind of its own, so it
          // does not conform.
          if (kind == "uuid") invocation.reply->call({UUID::random()});
          // The type conforms here, but the data alone is one byte longer than the largest
          // payload, so the frame cannot be built. Together with the UUID this covers a failure at
          // the type check and one at encoding.
          if (kind == "too large") invocation.reply->call({Value(Data(kMaxFramePayload + 1, 7))});
          if (kind == "fine") invocation.reply->call({Value("fine")});
        }
      };
      connection->setExportedInterface(interface_);
      connection->setExportedObject(std::make_shared<Object>());
      connection->resume();
      // The test thread goes through the list at the end, so additions made while accepting are
      // locked.
      std::lock_guard lock(mutex_);
      connections.push_back(connection);
      return true;
    }
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections;

   private:
    std::shared_ptr<const Interface> interface_;
  };
  auto replier = std::make_shared<Replier>(interface);
  listener_->setDelegate(replier);
  auto connection = Connection::toService(kEchoServiceName, 0, configuration());
  clients_.push_back(connection);
  connection->setRemoteInterface(interface);
  connection->resume();
  // "fine" comes last on purpose: it shows that the same connection still carries replies after
  // two that could not be sent.
  for (const std::string kind : {"uuid", "too large", "fine"}) {
    SCOPED_TRACE(kind);
    DispatchSemaphore answered(0);
    std::string outcome;
    connection
        ->remoteProxy([&outcome, answered](const ConnectionError& error) mutable {
          outcome = error.errorCase() == ConnectionErrorCode::MessageRefused ? "refused" : "other error";
          answered.signal();
        })
        ->send("reply:reply:", {kind}, [&outcome, answered](std::vector<Argument>) mutable {
          outcome = "reply";
          answered.signal();
        });
    ASSERT_TRUE(answered.wait(10s));
    EXPECT_EQ(outcome, kind == "fine" ? "reply" : "refused");
  }
  std::lock_guard lock(replier->mutex_);
  for (auto& c : replier->connections) c->invalidate();
}

// A peer whose code was vouched for is asked again at every message whether
// another process may have taken control of it since; the first message after
// that closes the connection unanswered. A peer nobody vouched for is not asked.
TEST(QrelPeerControlTest, MessageFromAVouchedPeerUnderOutsideControlClosesTheConnection) {
  class Controllable : public PeerCodeVerifier {
   public:
    std::optional<Value> entitlementValue(const PeerIdentity&, const std::string&) override { return Value(true); }
    bool satisfies(const PeerIdentity&, const std::string&) override { return true; }
    // Counts the questions, so the test can tell a peer that was checked and found in order from
    // one that was never asked about.
    std::optional<std::string> outsideControl(const PeerIdentity&) override {
      ++asked;
      return controlled ? std::optional<std::string>("it is traced by process 1") : std::nullopt;
    }
    std::atomic<bool> controlled{false};
    std::atomic<int> asked{0};
  };
  class Vouching : public EchoDelegate {
   public:
    explicit Vouching(bool vouch) : EchoDelegate(std::make_shared<EchoObject>()), vouch_(vouch) {}
    bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) override {
      // Asking for the entitlement is what marks the peer as vouched for. When `vouch_` is false
      // the condition stops before the call, so the peer stays unmarked although the verifier
      // would have agreed.
      if (vouch_ && !connection->valueForEntitlement("com.orvel.test.entitled")) return false;
      return EchoDelegate::shouldAcceptNewConnection(listener, connection);
    }

   private:
    bool vouch_;
  };
  // Each round has its own namespaces, verifier and listener, so neither the count of questions
  // nor the log carries over from one to the other.
  for (const bool vouched : {true, false}) {
    SCOPED_TRACE(vouched ? "vouched for" : "not vouched for");
    vorne::log::testing::CapturedLog log;
    testing::TemporaryNamespaces namespaces;
    auto verifier = std::make_shared<Controllable>();
    const Configuration configuration{namespaces.roots(), verifier};
    auto listener = Listener::forService(kEchoServiceName, configuration);
    listener->setDelegate(std::make_shared<Vouching>(vouched));
    listener->resume();
    // The client shares the verifier but never asks about the service's code, so its side is not
    // vouched for. Only the accepted side can raise `asked`.
    auto connection = Connection::toService(kEchoServiceName, 0, configuration);
    connection->setRemoteInterface(echoInterface());
    connection->resume();
    // The synchronous send returns whether the message is answered or fails, and only the reply
    // handler sets the flag. A connection closed without an answer therefore gives false.
    auto echo = [&] {
      bool answered = false;
      connection->synchronousRemoteProxy([](const ConnectionError&) {})
          ->send("echo:reply:", {Value("x")}, [&](std::vector<Argument>) { answered = true; });
      return answered;
    };
    EXPECT_TRUE(echo());
    // Changed between two messages on an open connection, so a check made only when accepting
    // would miss it.
    verifier->controlled = true;
    EXPECT_EQ(echo(), !vouched);
    const auto messages = log.messages();
    const bool refusedLine = std::any_of(messages.begin(), messages.end(), [](const std::string& line) {
      return line.find("refused, since it is traced by process 1; closing the connection") != std::string::npos;
    });
    EXPECT_EQ(refusedLine, vouched);
    EXPECT_EQ(verifier->asked > 0, vouched);
    // There is no fixture here, so the round does its own draining before the log, the listener
    // and the connection are destroyed.
    connection->invalidate();
    connection->queue()->sync([] {});
    listener->invalidate();
  }
}

// ---- Many held connections ----------------------------------------------

std::size_t threadsOfThisProcess() {
  // This directory has one entry for each thread of the process.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it is evaluated at least once, even with a
  // timeout of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Accepted connections are read from a pool: a peer that holds many of them
// open, saying nothing, costs the service no thread for each, and every one
// is still answered.
TEST_F(QrelConnectionTest, HeldConnectionsShareABoundedPoolAndAreAllAnswered) {
  constexpr std::size_t kHeld = 150;
  // All peers belong to the same user, so the limit must allow for the whole number or some would
  // be refused.
  listener_->setConnectionsPerUser(kHeld);
  const std::size_t before = threadsOfThisProcess();
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (std::size_t i = 0; i < kHeld; ++i) {
    peers.push_back(std::make_unique<RawPeer>(listener_->socketPath()));
    ASSERT_TRUE(peers.back()->connected());
  }
  // connect() can succeed as soon as the kernel has queued the connection, so the test waits until
  // the delegate has accepted all of them before it counts threads.
  ASSERT_TRUE(eventually([&] { return delegate_->accepted().size() == kHeld; }));
  // One reader thread for each connection would add at least 150. The margin of 32 leaves room for
  // the pool and the queues without fixing their exact size.
  EXPECT_LT(threadsOfThisProcess(), before + 32) << "a thread per held connection";
  // All requests are written before any answer is read, so they are pending together. Connection
  // 7, for example, asks for 7 + 1 and must get 8, so an answer sent to the wrong connection would
  // be noticed.
  for (std::size_t i = 0; i < kHeld; ++i) peers[i]->write(*encodeFrame(InvokeFrame{i + 1, "add:to:reply:", {Value(i), Value(1u)}}));
  for (std::size_t i = 0; i < kHeld; ++i) {
    auto answer = peers[i]->read();
    ASSERT_TRUE(answer) << "connection " << i;
    auto* reply = std::get_if<ReplyFrame>(&*answer);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::get<Value>(reply->values.at(0)), Value(static_cast<std::uint64_t>(i + 1)));
  }
}

// Past its limit a user's new connection is closed at once and logged, once
// for a run of refusals; when one of its connections ends it may connect again.
TEST_F(QrelConnectionTest, EachUserHoldsAtMostTheLimitOfConnections) {
  listener_->setConnectionsPerUser(3);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<RawPeer>(listener_->socketPath()));
  ASSERT_TRUE(eventually([&] { return delegate_->accepted().size() == 3; }));
  for (int i = 0; i < 2; ++i) {
    RawPeer refused(listener_->socketPath());
    // Connecting still succeeds past the limit, because the kernel completes it before the
    // listener can refuse. The refusal shows only as the end of the stream.
    ASSERT_TRUE(refused.connected());
    // Closed at once, so the request may not even be written.
    refused.tryWrite(*encodeFrame(InvokeFrame{1, "add:to:reply:", {Value(2u), Value(3u)}}));
    EXPECT_FALSE(refused.read()) << "the connection past the limit was answered";
  }
  EXPECT_EQ(delegate_->accepted().size(), 3u);
  const std::string refusal = "refused: user " + std::to_string(::geteuid()) +
                              " already holds 3 connections, the most one user may hold";
  std::size_t logged = 0;
  for (const auto& message : log_.messages())
    if (message.find(refusal) != std::string::npos) ++logged;
  // Two connections were refused in a row, but only the first of the run is logged.
  EXPECT_EQ(logged, 1u);

  // Destroying the raw peer closes its socket, and the server side then sees the end of the stream
  // and is invalidated.
  peers.pop_back();
  // Until that has happened the user still holds three connections, and a new one could be
  // refused.
  ASSERT_TRUE(delegate_->ended.wait(10s));
  RawPeer again(listener_->socketPath());
  // The delegate never removes entries, so the count is 4 although only three connections are
  // open.
  ASSERT_TRUE(eventually([&] { return delegate_->accepted().size() == 4; }));
  again.write(*encodeFrame(InvokeFrame{1, "add:to:reply:", {Value(2u), Value(3u)}}));
  EXPECT_TRUE(again.read());
}

}  // namespace
}  // namespace vorne::qrel
