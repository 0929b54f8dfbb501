// The plugin entry against a stand-in service in this process. The ends of a
// run (31, 27, 30) end the process, so they are tested with the fake service
// programs in a Vorne machine (tests/plugin).
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/runtime/events/captured_analytics.h"
#include "framework/runtime/hub/api_helpers.h"
#include "framework/runtime/hub/testing/fake_plugin_service.h"
#include "framework/runtime/plugin/multi_plugin.h"
#include "framework/runtime/plugin/plugin_protocol.h"
#include "platform/log/testing.h"
#include "platform/qrel/testing/test_support.h"

namespace valdrin {
namespace {

using namespace std::chrono_literals;
using Code = ValdrinPluginCompletionStatus::Code;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps what each run was given, for the tests to compare afterwards. The name has to be stored,
// since every run reads it and writes it back with a suffix.
class RecordingPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return 3; }
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override {
    // Asked during the run, while the caller's shared pointer keeps the object alive, so it shows
    // that setPlugin() came before the work.
    runs.push_back({pipeline, parameters, api.plugin().get() == this});
    return ValdrinPluginCompletionStatus(Code::ThreatRemediated, "removed it");
  }

  struct Run {
    vorne::UUID pipeline;
    std::optional<vorne::Dictionary> parameters;
    bool hubHeldThePlugin;
  };
  std::vector<Run> runs;

 private:
  std::string name_ = "com.orvel.Test";
};

// The registration's bag is kept for the whole process, so one test runs
// the whole sequence: the first run talks to the service, the second reuses it.
TEST(PluginMainTest, ARunRegistersItsPipelineOnceAndSuffixesTheNameForEachRun) {
  vorne::log::testing::CapturedLog log;
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  // The verifier is scripted to let the service pass. A failed check would end the test process
  // itself with code 31.
  const vorne::qrel::Configuration configuration{
      namespaces.roots(), std::make_shared<testing::ScriptedPeerVerifier>(vorne::Value(true), true)};
  // The ping takes 1000 ms and the wait set below is 200 ms, so the check-in times out, while the
  // registration is answered within its own 200 ms and brings the bag.
  auto service = std::make_shared<testing::FakePluginService>(
      testing::FakePluginServiceBehaviour{.pingDelay = 1000ms, .bag = vorne::Dictionary{{"key", "value"}}});
  auto listener = testing::serveFakePluginService(service, configuration);
  // The ping is answered late: the run goes on after the shortened wait.
  ::setenv("VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS", "200", 1);
  {
    VDAPIHelpers hub(configuration);
    auto plugin = std::make_shared<RecordingPlugin>();
    const auto status = plugin->main(hub);
    EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
    EXPECT_EQ(status.description(), "removed it");
    // Follows the user the test runs as, so it passes both as root and as an ordinary user.
    const std::string suffix = ::geteuid() == 0 ? ".Root" : ".User";
    EXPECT_EQ(plugin->name(), "com.orvel.Test" + suffix);
    EXPECT_EQ(plugin->description(), "com.orvel.Test" + suffix + "@3");

    ASSERT_EQ(plugin->runs.size(), 1u);
    const auto pipeline = plugin->runs[0].pipeline;
    // The pipeline was set through VDAPI(), not through the local hub, so it is read back from
    // there.
    EXPECT_EQ(VDAPI().pipeline(), pipeline);
    EXPECT_EQ(plugin->runs[0].parameters, (vorne::Dictionary{{"key", "value"}}));
    EXPECT_TRUE(plugin->runs[0].hubHeldThePlugin);
    // main() does not wait for the service to take the cancellation handler, so the message may
    // arrive after the run has returned. Comparing the events without this wait could find only
    // two of them.
    ASSERT_TRUE(service->waitFor("cancellation-handler", 5s));
    EXPECT_THAT(service->events(), ElementsAre("ping", "register " + pipeline.text(),
                                               "cancellation-handler " + pipeline.text()));

    // A second run of the same object: a second suffix, the kept bag, no new message.
    plugin->main(hub);
    EXPECT_EQ(plugin->name(), "com.orvel.Test" + suffix + suffix);
    ASSERT_EQ(plugin->runs.size(), 2u);
    EXPECT_EQ(plugin->runs[1].parameters, (vorne::Dictionary{{"key", "value"}}));
    // Holds while the test program's first argument is not a UUID, as each run then draws its own
    // random pipeline.
    EXPECT_NE(plugin->runs[1].pipeline, pipeline);
    EXPECT_EQ(service->events().size(), 3u);
  }
  ::unsetenv("VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS");

  vorne::log::ReadOptions options;
  options.includePrivate = true;
  const auto lines = log.messages(options);
  EXPECT_THAT(lines, Contains("Timed out waiting for ValdrinPluginService to ping"));
  EXPECT_THAT(lines, Contains("Plugin registration reply called! [\"key\": \"value\"]"));
  // Only the opening is compared, because the list goes on with the test program's own path and
  // arguments.
  EXPECT_THAT(lines, Contains(HasSubstr("Plugin called with args [\"")));
  // The log line carries the plugin's own description beside code 23, whereas the completion event
  // is given the code alone.
  EXPECT_THAT(lines, Contains("ValdrinPlugin completed with status: 23 - removed it"));
}

// Runs for two seconds, long enough to tell the run's duration from the moment it takes to make
// and send an event. Its run() records nothing, so runs stays empty.
class SleepingPlugin : public RecordingPlugin {
 public:
  ValdrinPluginCompletionStatus run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    std::this_thread::sleep_for(2s);
    return ValdrinPluginCompletionStatus(Code::NoThreatDetected);
  }
};

// The completion event is made as the run ends: its duration must still be
// the whole run's, not the moment between making and sending it.
TEST(PluginMainTest, TheCompletionEventCarriesTheRunsOwnDuration) {
  vorne::log::testing::CapturedLog log;
  testing::CapturedAnalytics sink(log);
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  const vorne::qrel::Configuration configuration{
      namespaces.roots(), std::make_shared<testing::ScriptedPeerVerifier>(vorne::Value(true), true)};
  // Needed when this test runs alone. After the test above, the kept bag lets the run skip the
  // service, and the duration check holds either way.
  auto service = std::make_shared<testing::FakePluginService>(testing::FakePluginServiceBehaviour{});
  auto listener = testing::serveFakePluginService(service, configuration);
  VDAPIHelpers hub(configuration);
  auto plugin = std::make_shared<SleepingPlugin>();

  // A steady clock, so that a change of the system time does not disturb this measure. The event's
  // own times come from the system clock.
  const auto began = std::chrono::steady_clock::now();
  const auto status = plugin->main(hub);
  // main(hub) sends no event, so the test sends it right after the run, as mainNoExit() does.
  sendPluginCompletionEvent(status);
  const std::chrono::duration<double> measured = std::chrono::steady_clock::now() - began;

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0]["payload"].contains("execution_duration"));
  const double reported = events[0]["payload"]["execution_duration"].get<double>();
  // The tolerance is a tenth of the measured time, about 0.2 s for a run of 2 s. A start taken
  // when the event is made would report nearly 0 and fail.
  EXPECT_NEAR(reported, measured.count(), measured.count() * 0.1);
}

TEST(PluginMainTest, MultiPluginMergeOfFinalStatuses) {
  // In the first case 20 counts for nothing, 21 is a detection and 23 a remediation, which wins.
  // In the second, 29 is a failure with no remediation beside it. In the third, a remediation and
  // a failure together make a partial one.
  const std::vector<std::pair<std::vector<std::int64_t>, Code>> cases = {
      {{20, 21, 23}, Code::ThreatRemediated},
      {{29, 20}, Code::FailedToRemediate},
      {{23, 29}, Code::ThreatPartiallyRemediated},
  };
  for (const auto& [codes, merged] : cases) {
    std::vector<ValdrinPluginCompletionStatus> statuses;
    for (auto code : codes) statuses.emplace_back(static_cast<Code>(code));
    ValdrinPluginCompletionStatus result(Code::Unknown);
    // A braced list has its length fixed in the source, so each length in the table needs a branch
    // of its own. A case of four codes would fall to the other branch and merge only its first
    // two.
    if (statuses.size() == 3) {
      result = ValdrinMultiPluginBuilder::buildBlock({statuses[0], statuses[1], statuses[2]});
    } else {
      result = ValdrinMultiPluginBuilder::buildBlock({statuses[0], statuses[1]});
    }
    EXPECT_EQ(result.statusCode(), merged) << ::testing::PrintToString(codes);
  }
}

}  // namespace
}  // namespace valdrin
