// Messaging with other processes: a server that dies mid-request, clients
// whose code signatures say different things, and a service that does not
// run as root behind the privileged option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/codesign/codesign.h"
#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/testing.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/values/plist_io.h"

namespace vorne::qrel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::echoInterface;
using testing::kEchoServiceName;

// The signed variants carry this key and InspectingDelegate asks for it, so both sides must use
// the same constant.
constexpr const char* kClientEntitlement = "com.orvel.private.valdrin.pluginservice";

// Gives each test its own namespace roots and log. Children get the same roots on their command
// line that connections here get in their configuration, which is how the two sides find each
// other.
class QrelPeerProcessTest : public ::testing::Test {
 protected:
  Configuration configuration(std::shared_ptr<PeerCodeVerifier> verifier = nullptr) const {
    return Configuration{namespaces_.roots(), std::move(verifier)};
  }
  // The order is positional: program, mode, system folder, user folder, log path. The serve-as-uid
  // mode takes a uid after the mode, so that test builds its command by hand.
  std::vector<std::string> peerCommand(const std::string& program, const std::string& mode) const {
    return {program, mode, namespaces_.roots().system.string(), namespaces_.roots().users.string(), log_.path()};
  }

  vorne::log::testing::CapturedLog log_;
  testing::TemporaryNamespaces namespaces_;
};

// The child prints "ready" before the connection is made and "stalled" once it holds the request,
// so the kill falls between request and reply. The expected order is interruption handler, then
// error block, then return from send.
TEST_F(QrelPeerProcessTest, ServerKilledMidRequestInterruptsBeforeTheSynchronousCallReturns) {
  ChildProcess server(peerCommand(QREL_TEST_PEER, "serve"));
  ASSERT_EQ(server.readLine(), "ready");
  auto connection = Connection::toService(kEchoServiceName, 0, configuration());
  connection->setRemoteInterface(echoInterface());
  // Events are recorded by handlers that may run on another thread than the test's, so every
  // access to the list takes this lock.
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  connection->setInterruptionHandler([&] { record("interrupted"); });
  connection->setInvalidationHandler([&] { record("invalidated"); });
  connection->resume();
  // The test's own thread is blocked in the synchronous send below, so a second thread has to wait
  // for "stalled" and kill the server.
  std::thread killer([&] {
    if (server.readLine() == "stalled") server.kill();
  });
  std::optional<ConnectionErrorCode> code;
  connection->synchronousRemoteProxy([&](const ConnectionError& error) {
        record("error");
        code = error.errorCase();
      })
      ->send("stall:reply:", {}, [&](std::vector<Argument>) { record("reply"); });
  killer.join();
  {
    // The lock ends with this block. Held any longer, it would block the invalidation handler,
    // which needs it to record its event, while the test waits for that handler in sync.
    std::lock_guard lock(mutex);
    // The exact list also shows that no reply came and that an interruption does not invalidate
    // the connection: "invalidated" appears only after the explicit invalidate() below.
    EXPECT_EQ(events, (std::vector<std::string>{"interrupted", "error"}));
  }
  EXPECT_EQ(code, ConnectionErrorCode::Interrupted);
  connection->invalidate();
  // The empty block makes the test wait for the connection's queue, so that the invalidation
  // handler has run before the last event is checked.
  connection->queue()->sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(events.back(), "invalidated");
}

// ---- Signed clients ------------------------------------------------------

// The test PKI and copies of the test program signed in several ways, made
// once for the whole run in a private folder.
class SignedPeers {
 public:
  // Built on first use, so runs that need no signed programs skip the cost, and destroyed at exit,
  // which removes the folder.
  static SignedPeers& shared() {
    static SignedPeers peers;
    return peers;
  }
  // False when any step of the setup failed; problem() then says which, and the test skips with
  // that text.
  bool ready() const { return ready_; }
  const std::string& problem() const { return problem_; }
  std::filesystem::path program(const std::string& name) const { return folder_ / "programs" / name; }
  CodeSigningPaths paths() const { return {folder_ / "pki" / "trust", folder_ / "db"}; }

 private:
  SignedPeers() {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qrel-signed-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ / "programs");
    std::filesystem::create_directories(folder_ / "db");
    const auto pki = folder_ / "pki";
    std::string command = std::string(VALDRIN_SOURCE_DIR "/tools/make-test-pki ") + pki.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      problem_ = "tools/make-test-pki failed";
      return;
    }
    auto orvel = SigningIdentity::fromPemFiles(pki / "orvel-leaf.key", pki / "orvel-leaf.pem", pki / "orvel-chain.pem");
    auto foreign = SigningIdentity::fromPemFiles(pki / "foreign-leaf.key", pki / "foreign-leaf.pem", {});
    if (!orvel || !foreign) {
      problem_ = "cannot read the test identities";
      return;
    }
    // The two property lists differ only in type, boolean true against the string "true", so the
    // test can show that the type of a claim survives signing and reading.
    auto entitled = writeXmlPropertyList(Value(Dictionary{{kClientEntitlement, Value(true)}}));
    auto asString = writeXmlPropertyList(Value(Dictionary{{kClientEntitlement, Value("true")}}));
    struct Variant {
      const char* name;
      std::shared_ptr<SigningIdentity> identity;
      std::optional<std::string> entitlements;
    };
    // "foreign" and "adhoc" claim the same entitlement as "entitled". Only the signer differs, so
    // a different answer for them can come only from the signature.
    const std::vector<Variant> variants = {
        {"entitled", orvel, entitled},
        {"unentitled", orvel, std::nullopt},
        {"string-entitled", orvel, asString},
        {"foreign", foreign, entitled},
        {"adhoc", nullptr, entitled},
    };
    for (const auto& variant : variants) {
      auto path = program(variant.name);
      // Signing is done on a copy, so each variant starts from the same program and QREL_TEST_PEER
      // stays as it was built.
      std::filesystem::copy_file(QREL_TEST_PEER, path);
      SigningOptions options;
      options.identifier = std::string("com.orvel.qrel.test.") + variant.name;
      options.identity = variant.identity;
      if (variant.entitlements)
        options.entitlements = std::vector<std::uint8_t>(variant.entitlements->begin(), variant.entitlements->end());
      std::string diagnostic;
      if (signCode(path, options, &diagnostic) != kStatusSuccess) {
        problem_ = "cannot sign " + path.string() + ": " + diagnostic;
        return;
      }
    }
    ready_ = true;
  }
  ~SignedPeers() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  bool ready_ = false;
  std::string problem_;
};

// Reads what the listener may know about each connecting client.
class InspectingDelegate : public ListenerDelegate {
 public:
  // Runs on a queue of the listener, not on the test's thread. The fields are filled before the
  // signal and read only after the wait, which is what makes them usable without a lock.
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    entitlement = connection->valueForEntitlement(kClientEntitlement);
    anchoredAtOrvel = connection->peerSatisfiesRequirement("anchor orvel");
    pid = connection->processIdentifier();
    // The interface and object are set before resume(), so they are in place when the client's
    // first message is handled.
    connection->setExportedInterface(echoInterface());
    connection->setExportedObject(std::make_shared<testing::EchoObject>());
    connection->resume();
    asked.signal();
    return true;
  }
  std::optional<Value> entitlement;
  bool anchoredAtOrvel = false;
  pid_t pid = 0;
  DispatchSemaphore asked{0};
};

// Each case serves the same name with a fresh delegate and listener, starts one signed client and
// compares what the delegate learned. The listener is invalidated at the end of each round, since
// a name still being served cannot be bound again.
TEST_F(QrelPeerProcessTest, EntitlementIsReadOnlyFromATrustedSignature) {
  auto& peers = SignedPeers::shared();
  if (!peers.ready()) GTEST_SKIP() << peers.problem();
  struct Case {
    const char* program;
    std::optional<Value> entitlement;
    bool anchoredAtOrvel;
  };
  // "unentitled" has no claim but still meets the anchor requirement: the two questions are
  // answered independently.
  const std::vector<Case> cases = {
      {"entitled", Value(true), true},
      {"unentitled", std::nullopt, true},
      {"string-entitled", Value("true"), true},
      // Claims of a signer that does not chain to a trusted anchor are not honoured.
      {"foreign", std::nullopt, false},
      {"adhoc", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto delegate = std::make_shared<InspectingDelegate>();
    auto listener = Listener::forService(kEchoServiceName, configuration(codeSigningVerifier(peers.paths())));
    listener->setDelegate(delegate);
    listener->resume();
    ChildProcess client(peerCommand(peers.program(c.program).string(), "call"));
    // This must stop the test on a timeout, because the delegate's fields may not be written yet.
    ASSERT_TRUE(delegate->asked.wait(20s));
    // Ties the answers below to this client and not to some other process.
    EXPECT_EQ(delegate->pid, client.pid());
    EXPECT_EQ(delegate->entitlement, c.entitlement);
    EXPECT_EQ(delegate->anchoredAtOrvel, c.anchoredAtOrvel);
    // The client finishes its call before the listener goes away.
    EXPECT_EQ(client.wait(), 0);
    listener->invalidate();
  }
}

// ---- The privileged option ----------------------------------------------

TEST_F(QrelPeerProcessTest, PrivilegedOptionRefusesAServiceThatDoesNotRunAsRoot) {
  std::unique_ptr<ChildProcess> server;
  std::shared_ptr<Listener> inProcess;
  if (::geteuid() == 0) {
    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        QREL_TEST_PEER, "serve-as-uid", "65534", namespaces_.roots().system.string(),
        namespaces_.roots().users.string(), log_.path()});
    ASSERT_EQ(server->readLine(), "ready");
  } else {
    // Not root: a service in this very process is a service that does not run as root.
    inProcess = Listener::forService(kEchoServiceName, configuration());
    inProcess->setDelegate(std::make_shared<testing::EchoDelegate>(std::make_shared<testing::EchoObject>()));
    inProcess->resume();
  }
  auto connection = Connection::toService(kEchoServiceName, Connection::kPrivileged, configuration());
  connection->setRemoteInterface(echoInterface());
  std::vector<std::string> events;
  connection->setInvalidationHandler([&] { events.push_back("invalidated"); });
  connection->resume();
  connection->synchronousRemoteProxy([&](const ConnectionError& error) {
        events.push_back(error.errorCase() == ConnectionErrorCode::Invalid ? "error invalid" : "error other");
      })
      ->send("echo:reply:", {1}, [&](std::vector<Argument>) { events.push_back("reply"); });
  // The refusal invalidates the connection before the error block runs, and no reply arrives.
  EXPECT_EQ(events, (std::vector<std::string>{"invalidated", "error invalid"}));
  if (inProcess) inProcess->invalidate();
}

// The counterpart of the refusal above: the same option and call succeed once the service runs as
// root.
TEST_F(QrelPeerProcessTest, PrivilegedOptionReachesARootServiceInTheSystemNamespaceOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a root service";
  ChildProcess server(peerCommand(QREL_TEST_PEER, "serve"));
  ASSERT_EQ(server.readLine(), "ready");
  auto connection = Connection::toService(kEchoServiceName, Connection::kPrivileged, configuration());
  connection->setRemoteInterface(echoInterface());
  connection->resume();
  bool replied = false;
  connection->synchronousRemoteProxy([](const ConnectionError&) {})
      ->send("echo:reply:", {1}, [&](std::vector<Argument>) { replied = true; });
  EXPECT_TRUE(replied);
  // On the connecting side these identify the server, so they show that the root child answered.
  EXPECT_EQ(connection->processIdentifier(), server.pid());
  EXPECT_EQ(connection->effectiveUserIdentifier(), 0u);
  connection->invalidate();
  connection->queue()->sync([] {});
}

}  // namespace
}  // namespace vorne::qrel
