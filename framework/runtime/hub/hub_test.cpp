/*
 * The connection tests give a hub its own temporary namespaces and a scripted peer verifier, so
 * they never touch the machine's services; where a reply is needed, a fake plugin service listens
 * there. Others inspect a default hub without connecting, or go through the process-wide hub of
 * VDAPI(). Nothing here marks the process as a plugin run, so a lost connection cannot end the
 * test program. Replies arrive asynchronously, which is why tests wait on a semaphore or for a
 * fixed time.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/path_links.h"
#include "framework/runtime/alert/alert_window.h"
#include "framework/runtime/behavior/behavior_event.h"
#include "framework/runtime/events/captured_analytics.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/runtime/hub/testing/fake_plugin_service.h"
#include "framework/system/codesign/links.h"
#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/testing.h"
#include "platform/qrel/testing/test_support.h"

namespace valdrin {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

using testing::ScriptedPeerVerifier;

// The entitlement is an optional Value so that a row can give a boolean, a string or nothing at
// all; line is the result part of the expected log message.
struct VerifyCase {
  const char* name;
  std::optional<vorne::Value> entitlement;
  bool orvelSigned;
  bool verified;
  const char* line;
};

TEST(HubTest, VerifyNeedsTheBooleanEntitlementAndTheMakersAnchorAndLogsBothResults) {
  // Only the first row verifies. The second has a valid anchor but the string "true" as
  // entitlement, which counts as not entitled; the last has the entitlement but the wrong anchor.
  const VerifyCase cases[] = {
      {"entitled and signed", vorne::Value(true), true, true, "entitled: true, Orvel Signed: true"},
      {"string true", vorne::Value(std::string("true")), true, false, "entitled: false, Orvel Signed: true"},
      {"entitlement false", vorne::Value(false), true, false, "entitled: false, Orvel Signed: true"},
      {"no entitlement, not signed", std::nullopt, false, false, "entitled: false, Orvel Signed: false"},
      {"entitled, foreign anchor", vorne::Value(true), false, false, "entitled: true, Orvel Signed: false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each row, so a message from an earlier row cannot satisfy the check at the
    // end.
    vorne::log::testing::CapturedLog log;
    vorne::qrel::testing::TemporaryNamespaces namespaces;
    auto verifier = std::make_shared<ScriptedPeerVerifier>(c.entitlement, c.orvelSigned);
    const vorne::qrel::Configuration configuration{namespaces.roots(), verifier};
    auto listener = testing::serveFakePluginService(
        std::make_shared<testing::FakePluginService>(testing::FakePluginServiceBehaviour{}), configuration);

    VDAPIHelpers hub(configuration);
    vorne::DispatchSemaphore answered(0);
    // The connection reaches the service with its first message, so a reply must have come back
    // before verify() has a peer to examine. The lambda signals its own copy of the semaphore,
    // which works because copies share one count.
    hub.pluginService()->checkIn([answered](std::string) mutable { answered.signal(); });
    ASSERT_TRUE(answered.wait(10s));

    EXPECT_EQ(hub.connection()->verify(), c.verified);
    // The requirement is checked whatever the entitlement said.
    EXPECT_EQ(verifier->requirements(), std::vector<std::string>{"anchor orvel"});
    vorne::log::ReadOptions options;
    options.includePrivate = true;
    options.category = "VerifiableQrelConnectionProtocol";
    // The fake service listens inside this process, hence getpid(). Contains compares whole
    // messages: with pid 42 the first row expects "Connecting to service PID 42 (entitled: true,
    // Orvel Signed: true".
    EXPECT_THAT(log.messages(options),
                Contains("Connecting to service PID " + std::to_string(::getpid()) + " (" + c.line));
  }
}

TEST(HubTest, MakingTheHubOpensNoConnectionAndMakesEveryBuiltMember) {
  VDAPIHelpers hub;
  // hasConnection() only looks. The accessors that create something on first use, such as
  // connection() and alertGUI(), are left out of this test on purpose of its name: calling them
  // would make what it says is not made.
  EXPECT_FALSE(hub.hasConnection());
  EXPECT_NE(hub.codeSignature(), nullptr);
  EXPECT_NE(hub.file(), nullptr);
  EXPECT_NE(hub.yara(), nullptr);
  EXPECT_NE(hub.process(), nullptr);
  EXPECT_NE(hub.event(), nullptr);
  EXPECT_NE(hub.keychain(), nullptr);
  EXPECT_NE(hub.configProfiles(), nullptr);
  EXPECT_NE(hub.networkSettings(), nullptr);
  EXPECT_NE(hub.servio(), nullptr);
  EXPECT_NE(hub.memory(), nullptr);
  EXPECT_NE(hub.ostrevane(), nullptr);
  // Compared with the real user id, so the test passes for root and for ordinary users alike.
  EXPECT_EQ(hub.isRoot(), ::geteuid() == 0);
  EXPECT_FALSE(hub.plugin());
  EXPECT_FALSE(hub.pipeline());
}

TEST(HubTest, TheAlertIsMadeOnceOnFirstUseWithAlertAsBothTexts) {
  VDAPIHelpers hub;
  const auto alert = hub.alertGUI();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(hub.alertGUI(), alert);
  // alertGUI() returns the protocol type; the texts can be read only through the concrete window.
  const auto* window = dynamic_cast<VDAlertWindow*>(alert.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->alert().messageText, "Alert");
  EXPECT_EQ(window->alert().informativeText, "Alert");
}

TEST(HubTest, TheProcessHubInstallsTheLowerLayersLinksToItsMembers) {
  auto& hub = VDAPI();
  EXPECT_EQ(&hub, &VDAPI());
  // Comparing shared pointers checks identity: the links must hold the hub's own members, not
  // equal copies.
  EXPECT_EQ(fileAPILinks().pathAPI, hub.file());
  EXPECT_EQ(fileAPILinks().processAPI, hub.process());
  EXPECT_NE(codeSignatureLinks(), nullptr);
}

// A detection reported before anything made the hub (a host that only
// submits events) makes it and is sent. Each case runs in a process of its
// own, so no hub exists here yet.
TEST(HubTest, AReportedBehaviourIsSentThroughTheHubItMakes) {
  // The log and sink must exist before report(), or the event would be sent before anything
  // captures it.
  vorne::log::testing::CapturedLog log;
  testing::CapturedAnalytics sink(log);
  const VDProcessMetadata process(vorne::FileURL("/Applications/Helper.app/Contents/MacOS/Helper"), "cd01",
                                  "com.example.helper", "TEAM1", "ab12", false);
  // report() reaches the reporter installed at program start, which calls VDAPI(), asks its event
  // factory for a detection event and sends it. The same process stands as both offender and
  // responsible.
  BehaviorEvent("persistence.launch-agent", std::chrono::system_clock::now(), 7, process, process).report();
  const auto events = sink.events();
  // ASSERT stops the test here when nothing was sent, so events[0] below is never read from an
  // empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "com.orvel.korvath.behavioral-detection");
  EXPECT_EQ(events[0]["payload"]["behavior"], "persistence.launch-agent");
}

// Destroying a hub hangs up its connection: the service hears nothing more
// from a proxy still held.
TEST(HubTest, DestroyingAHubHangsUpItsConnection) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  const vorne::qrel::Configuration configuration{namespaces.roots(),
                                                 std::make_shared<ScriptedPeerVerifier>(vorne::Value(true), true)};
  auto listener = testing::serveFakePluginService(
      std::make_shared<testing::FakePluginService>(testing::FakePluginServiceBehaviour{}), configuration);
  // Held by pointer so that the test can destroy the hub midway.
  auto hub = std::make_unique<VDAPIHelpers>(configuration);
  // This copy keeps the proxy alive after the hub is gone.
  const auto service = hub->pluginService();
  vorne::DispatchSemaphore answered(0);
  service->checkIn([answered](std::string) mutable { answered.signal(); });
  // Shows that the link worked, so the silence later can be put down to the hang-up. It also
  // brings the count back to 0, so a later signal could come only from the second checkIn.
  ASSERT_TRUE(answered.wait(10s));

  hub.reset();
  service->checkIn([answered](std::string) mutable { answered.signal(); });
  // A pass always takes the full 300 ms, since success here means the wait times out.
  EXPECT_FALSE(answered.wait(300ms));
}

// A host that is no plugin keeps running when the service cannot be reached.
TEST(HubTest, AnUnreachableServiceDoesNotEndAProcessThatIsNoPlugin) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  // Nothing serves these namespaces, so the message below has no service to reach.
  VDAPIHelpers hub({namespaces.roots(), std::make_shared<ScriptedPeerVerifier>(std::nullopt, false)});
  bool answered = false;
  hub.pluginService()->checkIn([&answered](std::string) { answered = true; });
  // Leaves time for the failure to arrive. Getting past this line is part of the check: in a
  // plugin run the error handler would have ended the process with code 27.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace valdrin
