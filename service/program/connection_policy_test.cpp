// The connection policy over real Qrel connections in private namespace
// folders; the peer's entitlements come from the test.

#include "service/program/connection_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/dispatch_protocol.h"
#include "common/dispatch_protocol_client.h"
#include "platform/log/testing.h"
#include "platform/qrel/testing/test_support.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Answers entitlement queries from a map the test fills, so a case can pose as a peer with any
// signature. A name missing from the map gives nullopt, as for a peer without that entitlement.
class ChosenEntitlements : public vorne::qrel::PeerCodeVerifier {
 public:
  std::optional<vorne::Value> entitlementValue(const vorne::qrel::PeerIdentity&, const std::string& name) override {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<vorne::Value>(it->second);
  }
  bool satisfies(const vorne::qrel::PeerIdentity&, const std::string&) override { return true; }
  std::map<std::string, vorne::Value> values;
};

// A store without plugins: lookups find nothing and scanner lists are empty. The dispatch under
// test can be reached over the wire without running a plugin.
class EmptyStorage : public ValdrinStorageProtocol {
 public:
  std::shared_ptr<const ValdrinRemediatorPlugin> getRemediator(const std::string&) override { return nullptr; }
  std::shared_ptr<const ValdrinScannerPlugin> getScanner(const std::string&) override { return nullptr; }
  ScannerList getScanners(VDPluginPriority, VDPluginRunEvent) override { return {}; }
  ScannerList getScanners() override { return {}; }
  void refresh() override {}
};

// Whether a ping over a new connection is answered.
bool pingAnswered(const vorne::qrel::Configuration& configuration) {
  auto connection = vorne::qrel::Connection::toService(kPluginServiceName, 0, configuration);
  connection->setRemoteInterface(valdrinPluginDispatchInterface());
  connection->resume();
  std::string answer;
  // The error handler does nothing on purpose: a refused connection shows up as an answer that
  // stays empty. The synchronous proxy matters too, because the callback writes to a local that is
  // compared right after the call.
  ValdrinPluginDispatchRemote remote(connection->synchronousRemoteProxy([](const auto&) {}));
  remote.checkIn([&](std::string text) { answer = text; });
  connection->invalidate();
  return answer == "Pong!";
}

// The captured messages once `line` is among them (or after 5 s): a refused
// client sees its connection closed before the service has written the
// refusal line on its own thread.
std::vector<std::string> messagesWith(const vorne::log::testing::CapturedLog& log, const std::string& line) {
  auto messages = log.messages();
  // The whole line must match, not a part of it. 200 rounds of 25 ms make the 5 s limit; after
  // that the last snapshot is returned and the caller's expectation fails with those messages in
  // view.
  for (int i = 0; i < 200 && std::find(messages.begin(), messages.end(), line) == messages.end(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    messages = log.messages();
  }
  return messages;
}

// Runs each case against its own listener, namespace folder and delegate, so nothing carries over
// from one case to the next. A case checks three things: whether the ping is answered, which
// verdict is logged, and whether the internal build warning appears.
TEST(ConnectionPolicyTest, OnlyBooleanTrueEntitlementsAreAccepted) {
  struct Case {
    const char* name;
    std::map<std::string, vorne::Value> entitlements;
    bool internal;
    bool accepted;
    // The end of the expected warning, or nullopt when no message may mention the internal build
    // at all.
    std::optional<std::string> warning;
  };
  const std::string client = kPluginServiceEntitlement;
  const std::string tool = kPluginServiceInternalToolEntitlement;
  // The last case is internal yet expects no warning: the client entitlement is true, so the
  // delegate never asks whether the build is internal. In the fifth, client is false and tool is
  // true, so the second check turns the refusal into "got true.".
  const std::vector<Case> cases = {
      {"client entitlement", {{client, true}}, false, true, std::nullopt},
      {"client entitlement as text", {{client, "true"}}, false, false, std::nullopt},
      {"client entitlement false", {{client, false}}, false, false, std::nullopt},
      {"engineering entitlement, not internal", {{tool, true}}, false, false, std::nullopt},
      {"engineering entitlement, internal", {{client, false}, {tool, true}}, true, true, "got true."},
      {"no entitlement, internal", {}, true, false, "got false."},
      {"client entitlement, internal", {{client, true}, {tool, false}}, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorne::qrel::testing::TemporaryNamespaces namespaces;
    auto verifier = std::make_shared<ChosenEntitlements>();
    verifier->values = c.entitlements;
    const vorne::qrel::Configuration configuration{namespaces.roots(), verifier};
    auto dispatch = std::make_shared<ValdrinPluginDispatch>(std::make_shared<EmptyStorage>());
    // The lambda stands in for the machine's integrity configuration, so the result does not
    // depend on the host. The service user is left at its default, the test's own effective user,
    // which lets the peer pass the user check.
    auto delegate = std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [&] { return c.internal; });
    auto listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
    listener->setDelegate(delegate);
    listener->resume();

    // Capturing has to begin before the ping, or the lines written while the connection is judged
    // would be missed.
    vorne::log::testing::CapturedLog log;
    EXPECT_EQ(pingAnswered(configuration), c.accepted);
    // Client and service share this process, so the peer's PID is the test's own.
    const std::string pid = std::to_string(::getpid());
    const std::string verdict = c.accepted ? "ValdrinPluginService connected to process with PID: " + pid
                                           : "Caller " + pid + " is not entitled to talk to ValdrinPluginService";
    // Waiting is needed for accepted peers as well, since the delegate resumes the connection
    // before it logs the success. The warning is written ahead of the verdict, so once the verdict
    // is found the warning must be there too.
    const auto messages = messagesWith(log, verdict);
    listener->invalidate();
    EXPECT_THAT(messages, Contains(verdict));
    if (c.warning) {
      EXPECT_THAT(messages, Contains("ValdrinPluginService is on an OrvelInternal build. Checked for an engineering "
                                     "entitlement and " + *c.warning));
    } else {
      EXPECT_THAT(messages, Not(Contains(HasSubstr("OrvelInternal"))));
    }
  }
}

// A caller of another user is refused before its code is asked about, even
// with every entitlement.
TEST(ConnectionPolicyTest, CallersOfAnotherUserAreRefused) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  auto verifier = std::make_shared<ChosenEntitlements>();
  verifier->values = {{kPluginServiceEntitlement, true}};
  const vorne::qrel::Configuration configuration{namespaces.roots(), verifier};
  auto dispatch = std::make_shared<ValdrinPluginDispatch>(std::make_shared<EmptyStorage>());
  // Any user but the test's own will do: run as user 1000, the delegate answers only 1001 and
  // refuses this process.
  const uid_t other = ::geteuid() + 1;
  auto delegate = std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [] { return false; }, other);
  auto listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
  listener->setDelegate(delegate);
  listener->resume();

  vorne::log::testing::CapturedLog log;
  EXPECT_FALSE(pingAnswered(configuration));
  const std::string refusal = "Caller " + std::to_string(::getpid()) + " runs as user " +
                              std::to_string(::geteuid()) + "; ValdrinPluginService answers only user " +
                              std::to_string(other);
  const auto messages = messagesWith(log, refusal);
  listener->invalidate();
  EXPECT_THAT(messages, Contains(refusal));
  // The peer holds the client entitlement, so this line could not appear for want of it; its
  // absence, with the refusal above, shows that the decision ended at the user check.
  EXPECT_THAT(messages, Not(Contains(HasSubstr("is not entitled"))));
}

// Two connections in turn are answered by one delegate, then a third carries a scan request, which
// shows that closing a connection leaves the dispatch usable for the next.
TEST(ConnectionPolicyTest, ConnectionsShareOneDispatch) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  auto verifier = std::make_shared<ChosenEntitlements>();
  verifier->values = {{kPluginServiceEntitlement, true}};
  const vorne::qrel::Configuration configuration{namespaces.roots(), verifier};
  auto dispatch = std::make_shared<ValdrinPluginDispatch>(std::make_shared<EmptyStorage>());
  auto delegate = std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [] { return false; });
  // Compares the pointers, so the delegate must hold the very object it was given and not a copy.
  EXPECT_EQ(delegate->pluginDispatch(), dispatch);
  auto listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
  listener->setDelegate(delegate);
  listener->resume();
  EXPECT_TRUE(pingAnswered(configuration));
  EXPECT_TRUE(pingAnswered(configuration));

  // A scan request through the wire, with a priority no enumeration has.
  auto connection = vorne::qrel::Connection::toService(kPluginServiceName, 0, configuration);
  connection->setRemoteInterface(valdrinPluginDispatchInterface());
  connection->resume();
  ValdrinPluginDispatchRemote remote(connection->synchronousRemoteProxy([](const auto&) {}));
  // Optional, so that no reply (nullopt) can be told from a reply with an empty dictionary. The
  // comparison below accepts just the latter.
  std::optional<vorne::Dictionary> answer;
  // The cast sends 9 as it is. The store has no scanners for any priority, so the expected reply
  // is an empty result, not an error or a dropped connection.
  remote.runAllScanners(static_cast<VDPluginPriority>(9), VDPluginRunEvent::Periodic,
                        [&](vorne::Dictionary results) { answer = results; });
  EXPECT_EQ(answer, vorne::Dictionary{});
  connection->invalidate();
  listener->invalidate();
}

}  // namespace
}  // namespace valdrin::service
