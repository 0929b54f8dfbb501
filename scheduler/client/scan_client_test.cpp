/*
 * Runs the real ScanClient against a FakeDispatchService in temporary namespaces, so a request
 * travels through an actual Qrel connection inside the test process. The fixture hands both sides
 * the same configuration and service name, and captures the log. Tests choose the fake's answers
 * first, then call the client, then compare three things: the result, the requests the fake
 * recorded and the Runner log lines. The fake starts only when a test first calls service(), so a
 * test that never does so has no service to reach.
 */
#include "scheduler/client/scan_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log/testing.h"
#include "platform/qrel/testing/test_support.h"
#include "scheduler/client/status_names.h"
#include "scheduler/client/testing/fake_dispatch_service.h"

namespace valdrin::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::FakeDispatchService;
using testing::RecordedRequest;
namespace selector = dispatch_selector;

// The user id is read at run time because the start and finish lines contain it, and the tests may
// run as any user.
const std::string kUid = std::to_string(::getuid());

TEST(SchedulerStatusNamesTest, SixteenNamedCodesAndNumbersForTheRest) {
  EXPECT_EQ(schedulerStatusText(-1), "Unknown Status");
  EXPECT_EQ(schedulerStatusText(0), "Success");
  EXPECT_EQ(schedulerStatusText(9), "KilledBySignal");
  EXPECT_EQ(schedulerStatusText(23), "ThreatRemediated");
  EXPECT_EQ(schedulerStatusText(31), "BadPluginServiceSignature");
  int named = 0;
  // The range reaches past both ends of the table, which runs from -1 to 31, so an added or lost
  // name inside it changes the count.
  for (std::int64_t code = -5; code <= 40; ++code) named += schedulerStatusName(code) ? 1 : 0;
  EXPECT_EQ(named, 16);
  // These numbers lie in the gaps of the table or just outside it: 2, 5 and 8 fall between 1 and
  // 9, 10 and 19 between 9 and 20, while -2 and 32 are the neighbours of the two ends.
  for (std::int64_t code : {2, 5, 8, 10, 19, 32, -2}) {
    EXPECT_FALSE(schedulerStatusName(code));
    EXPECT_EQ(schedulerStatusText(code), std::to_string(code));
  }
}

class ScanClientTest : public ::testing::Test {
 protected:
  // Client and fake must both use these roots, or the lookup would not find the fake's listener.
  vorne::qrel::Configuration configuration() const { return {namespaces_.roots(), nullptr}; }

  ScanClient client() {
    return ScanClient(std::make_shared<service::VDLogger>("Runner"), configuration(), kServiceName);
  }

  // Creates the fake on first use and returns the same one until service_ is reset. The creation
  // is not locked, so a test with threads has to call this before it starts them.
  FakeDispatchService& service() {
    if (!service_) service_ = std::make_unique<FakeDispatchService>(configuration(), kServiceName);
    return *service_;
  }

  // The scheduler's lines (the messaging layer logs its own as well).
  std::vector<std::string> runnerLines() {
    std::vector<std::string> ours;
    for (const auto& entry : log_.entries()) {
      // Both the subsystem and the category must match; the order of the captured entries is kept,
      // which lets tests compare whole sequences.
      if (entry.subsystem == "com.orvel.ValdrinFramework" && entry.category == "Runner") ours.push_back(entry.message);
    }
    return ours;
  }

  static constexpr const char* kServiceName = "com.orvel.ValdrinFramework.PluginService";
  vorne::log::testing::CapturedLog log_;
  vorne::qrel::testing::TemporaryNamespaces namespaces_;
  // Declared last and therefore destroyed first: the fake closes its connections while the
  // namespaces and the captured log still exist.
  std::unique_ptr<FakeDispatchService> service_;
};

// The values cover each path of logReply: named codes (23, -1 and the unsigned 20), a code without
// a name (5, printed as a number) and a value that is not a number. The odd entry costs only its
// own line; the remaining scanners are still logged and the scan succeeds.
TEST_F(ScanClientTest, LogsOneLinePerScannerAndSucceedsDespiteItsOwnClosing) {
  service().answer(selector::kRunAllScannersForEvent,
                   vorne::Dictionary{{"Amberlit", 23}, {"Brovanic", -1}, {"Cindrel", 5}, {"Dalvex", "odd"},
                                     {"Elmquar", 20u}});
  ScanResult result = client().doScan(VDPluginRunEvent::Login, VDPluginPriority::High);
  EXPECT_TRUE(result.succeeded());
  // The priority comes first on the wire although doScan takes the event first: High is 0 and
  // Login is 2.
  EXPECT_EQ(service().requests(), (std::vector<RecordedRequest>{{selector::kRunAllScannersForEvent, {0, 2}}}));
  // The whole sequence can be compared because doScan waits for the connection's queue after
  // closing it, so the invalidation line is logged before the finish line.
  EXPECT_EQ(runnerLines(), (std::vector<std::string>{
                                       "Starting system scan, running as " + kUid,
                                       "Scanner [Amberlit] - Status: ThreatRemediated",
                                       "Scanner [Brovanic] - Status: Unknown Status",
                                       "Scanner [Cindrel] - Status: 5",
                                       "No status for key Dalvex. PluginDispatch is behaving oddly.",
                                       "Scanner [Elmquar] - Status: NoThreatDetected",
                                       "Qrel connection invalidated",
                                       "Finished system scan, ran as " + kUid,
                                   }));
  auto entries = log_.entries();
  auto odd = std::find_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.message.rfind("No status for key", 0) == 0; });
  ASSERT_NE(odd, entries.end());
  EXPECT_EQ(odd->type, vorne::log::Type::Error);
}

// Checks which selector and arguments each form sends. Startup with the default priority gives {3,
// 1}, that is All and then Startup; the older form with Low gives {2} alone, and the Install event
// does not appear.
TEST_F(ScanClientTest, RequestForms) {
  struct Case {
    const char* name;
    std::function<ScanResult(ScanClient&)> call;
    RecordedRequest expected;
  };
  const std::vector<Case> cases = {
      {"only the event: priority All, current form",
       [](ScanClient& c) { return c.doScan(VDPluginRunEvent::Startup); },
       {selector::kRunAllScannersForEvent, {3, 1}}},
      {"older form: the priority alone",
       [](ScanClient& c) { return c.doScan(VDPluginRunEvent::Install, VDPluginPriority::Low, true); },
       {selector::kRunAllScanners, {2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous fake with its recorded requests; otherwise the second case would see two
    // requests instead of one.
    service_.reset();
    // Starts the new fake now, because the client has to find a service when it connects.
    service();
    ScanClient scanClient = client();
    EXPECT_TRUE(c.call(scanClient).succeeded());
    EXPECT_EQ(service().requests(), std::vector<RecordedRequest>{c.expected});
  }
}

TEST_F(ScanClientTest, AnEmptyReplyLogsNoScannerLines) {
  // Starting the fake is enough, since a selector without a chosen answer gets an empty
  // dictionary.
  service();
  EXPECT_TRUE(client().doScan(VDPluginRunEvent::Periodic).succeeded());
  auto lines = runnerLines();
  EXPECT_EQ(lines, (std::vector<std::string>{"Starting system scan, running as " + kUid, "Qrel connection invalidated",
                                             "Finished system scan, ran as " + kUid}));
}

// service() is not called here, so no listener exists under the name and the request can only end
// through the error path.
TEST_F(ScanClientTest, AServiceThatIsNotRunningFails) {
  ScanResult result = client().doScan(VDPluginRunEvent::Periodic);
  EXPECT_EQ(result, ScanResult::failure(ValdrinError(ValdrinError::Case::needReschedule)));
  EXPECT_EQ(result.text(), "failure(needReschedule)");
  auto lines = runnerLines();
  // The lines are searched for rather than compared as a sequence, because the handlers may run in
  // a different order.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Qrel connection invalidated"), lines.end());
  auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("ValdrinPluginService connection error: ", 0) == 0;
  });
  EXPECT_NE(error, lines.end());
  auto critical = log_.entries();
  for (const auto& entry : critical) {
    if (entry.message.rfind("Qrel connection", 0) == 0 || entry.message.rfind("ValdrinPluginService", 0) == 0) {
      // The handlers log through critical(), which reaches the captured log as the type Fault.
      EXPECT_EQ(entry.type, vorne::log::Type::Fault) << entry.message;
    }
  }
}

TEST_F(ScanClientTest, AServiceThatRefusesTheClientFails) {
  // This test program's code holds no entitlement.
  service().requireEntitlement(kPluginServiceEntitlement);
  EXPECT_FALSE(client().doScan(VDPluginRunEvent::Periodic).succeeded());
  // The count shows that the failure came from the entitlement check and not from a service that
  // was missing.
  EXPECT_EQ(service().refusedConnections(), 1u);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(ScanClientTest, AServiceThatGoesAwayDuringTheRequestFails) {
  // With no answer for the selector, the fake records the request and then invalidates its end of
  // the connection, which the client sees as an interruption.
  service().answer(selector::kRunAllScannersForEvent, std::nullopt);
  EXPECT_FALSE(client().doScan(VDPluginRunEvent::Periodic, VDPluginPriority::Standard).succeeded());
  auto lines = runnerLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Qrel connection interrupted"), lines.end());
  // Scanner lines are written only by the reply handler, so none may appear when no reply came.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Scanner [", 0) == 0; }),
            0);
}

// doScanAndRetryOnce returns nothing, so the recorded requests are the evidence. A Standard scan
// sends {1, 0}, Standard and Periodic, and after a failure {1} through the older selector. The
// last case shows that a failed retry is not followed by another.
TEST_F(ScanClientTest, ATimedScanRetriesOnceThroughTheOlderForm) {
  struct Case {
    const char* name;
    std::optional<vorne::Dictionary> currentForm;
    std::optional<vorne::Dictionary> olderForm;
    std::vector<RecordedRequest> expected;
  };
  const std::vector<Case> cases = {
      {"answered: no retry", vorne::Dictionary{{"A", 20}}, vorne::Dictionary{},
       {{selector::kRunAllScannersForEvent, {1, 0}}}},
      {"dropped: one retry", std::nullopt, vorne::Dictionary{{"A", 20}},
       {{selector::kRunAllScannersForEvent, {1, 0}}, {selector::kRunAllScanners, {1}}}},
      {"both dropped: still one retry", std::nullopt, std::nullopt,
       {{selector::kRunAllScannersForEvent, {1, 0}}, {selector::kRunAllScanners, {1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own fake, as both the answers and the recorded requests would otherwise
    // carry over.
    service_.reset();
    service().answer(selector::kRunAllScannersForEvent, c.currentForm);
    service().answer(selector::kRunAllScanners, c.olderForm);
    client().doScanAndRetryOnce(VDPluginPriority::Standard);
    EXPECT_EQ(service().requests(), c.expected);
  }
}

TEST_F(ScanClientTest, ConcurrentRequestsEachGetTheirOwnResult) {
  // These two calls also create the fake before the threads start.
  service().answer(selector::kRunAllScannersForEvent, vorne::Dictionary{{"A", 23}});
  service().answer(selector::kRunAllScanners, std::nullopt);
  std::vector<std::thread> threads;
  // The elements are int because the threads write neighbouring ones at the same time; a vector of
  // bool packs its elements into shared bits, and such writes would race. The -1 marks a slot no
  // thread has filled.
  std::vector<int> results(6, -1);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      // Odd numbers use the older form, which the fake drops, and even ones the current form,
      // which it answers. The expected results therefore alternate, and a mix-up between requests
      // would break the pattern.
      results[i] = client().doScan(VDPluginRunEvent::Periodic, VDPluginPriority::High, i % 2 == 1).succeeded();
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(service().requests().size(), 6u);
}

}  // namespace
}  // namespace valdrin::scheduler
