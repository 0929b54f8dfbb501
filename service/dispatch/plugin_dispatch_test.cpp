// The dispatch object in the test process, over plugins that stand in for
// launched executables: scan requests, pipeline registrations bound to the
// launched process, cancellation, and the statuses that end the service.

#include "service/dispatch/plugin_dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/testing.h"
#include "service/plugins/plugin_enumerations.h"

namespace valdrin::service {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Code = ValdrinPluginCompletionStatus::Code;

// The identity a FakeScanner reports unless told otherwise. Tests derive near misses from it, such
// as pid 4243 or start time 778, to show that both numbers must match.
const ValdrinPluginCaller kLaunched{4242, 777};

// A scanner whose "process" is kLaunched (or another identity); while it
// "runs", `during` is called with its pipeline.
class FakeScanner : public ValdrinScannerPlugin {
 public:
  FakeScanner(const std::string& name, Code result, std::function<void(const vorne::UUID&)> during = {},
              ValdrinPluginCaller process = kLaunched)
      : ValdrinScannerPlugin(name, vorne::Dictionary{{"ScansForFamilies", vorne::Array{}}},
                             vorne::FileURL("/fake/" + name)),
        result_(result),
        during_(std::move(during)),
        process_(process) {}

  // The observer is told the process before `during_` is called, so a registration made from
  // inside `during_` finds the pipeline's process already noted. The other way round, that
  // registration would be waiting for a process that is reported only after it returns.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, const LaunchObserver& observer) const override {
    if (observer) observer(process_.pid, process_.startTime);
    ++runs;
    if (during_) during_(pipeline);
    return ValdrinPluginCompletionStatus(result_);
  }
  mutable std::atomic<int> runs{0};

 private:
  Code result_;
  std::function<void(const vorne::UUID&)> during_;
  ValdrinPluginCaller process_;
};

// Hands out the same scanner list whatever is asked and notes each request that names a priority
// and an event, so tests check what the dispatch asked for, not how a store filters.
class FakeStorage : public ValdrinStorageProtocol {
 public:
  std::shared_ptr<const ValdrinRemediatorPlugin> getRemediator(const std::string&) override { return nullptr; }
  std::shared_ptr<const ValdrinScannerPlugin> getScanner(const std::string&) override { return nullptr; }
  // `onAsk` runs with the mutex held, so it must not call askedCount() or this method: one thread
  // cannot lock a std::mutex twice.
  ScannerList getScanners(VDPluginPriority priority, VDPluginRunEvent event) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(priority, event);
    if (onAsk) onAsk(priority);
    return scanners;
  }
  std::size_t askedCount() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  ScannerList getScanners() override { return scanners; }
  void refresh() override {}

  ScannerList scanners;
  std::vector<std::pair<VDPluginPriority, VDPluginRunEvent>> asked;
  std::function<void(VDPluginPriority)> onAsk;
  std::mutex mutex;
};

class DispatchTest : public ::testing::Test {
 public:
  // The constructor that takes a store leaves SIGTERM alone, and the exit replacement records the
  // code, so a status that would end the service leaves the test process running.
  void SetUp() override {
    storage_ = std::make_shared<FakeStorage>();
    dispatch_ = std::make_shared<ValdrinPluginDispatch>(storage_);
    dispatch_->setProcessExit([this](int code) { exitCodes_.push_back(code); });
  }

  // The callback refers to locals of this call, so it relies on a reply made before runAllScanners
  // returns. `replied` also tells an empty answer from no answer.
  vorne::Dictionary scan(VDPluginPriority priority, VDPluginRunEvent event) {
    vorne::Dictionary answer;
    bool replied = false;
    dispatch_->runAllScanners(priority, event, [&](vorne::Dictionary results) {
      answer = std::move(results);
      replied = true;
    });
    EXPECT_TRUE(replied) << "the reply comes before runAllScanners returns";
    return answer;
  }

  // Registrations are answered on the registration queue; wait for the answer.
  std::optional<vorne::Dictionary> registerPipeline(const vorne::UUID& pipeline,
                                                    std::optional<ValdrinPluginCaller> caller) {
    // The answer is shared and the semaphore copied into the callback, so a reply that comes after
    // the ten seconds still has somewhere valid to write. None in the result means refused; an
    // empty dictionary means an accepted plugin with an empty bag.
    vorne::DispatchSemaphore done(0);
    auto answer = std::make_shared<std::optional<vorne::Dictionary>>();
    dispatch_->registerRunningPlugin(
        pipeline,
        [answer, done](std::optional<vorne::Dictionary> bag) mutable {
          *answer = std::move(bag);
          done.signal();
        },
        caller);
    EXPECT_TRUE(done.wait(std::chrono::seconds(10)));
    return *answer;
  }

  // Leaves a handler and waits until its work item has run: a kept handler
  // answers a cancellation, a refused one leaves its warning in the log.
  void leaveHandler(const vorne::UUID& pipeline, std::optional<ValdrinPluginCaller> caller,
                    std::vector<std::string>* calls, const std::string& tag, bool kept,
                    const vorne::log::testing::CapturedLog& log) {
    auto refusals = [&log] {
      const auto messages = log.messages();
      return std::count_if(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.starts_with("Not keeping a cancellation handler"); });
    };
    // Refusals already in the log are counted first, because one test makes several: the third
    // refused handler starts from 2 and is done when the count passes that.
    const auto before = refusals();
    dispatch_->registerCancellationHandler(
        pipeline, [calls, tag](std::string reason) { calls->push_back(tag + ": " + reason); }, caller);
    // Registering a handler gives no answer, so its effect is polled for, up to 500 times 10 ms,
    // about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (kept) {
        calls->clear();
        dispatch_->cancelRunningPlugins("probe");
        // An earlier handler may still answer the first probes, so the tag is compared: while
        // "plugin" is being registered, "replaced: probe" keeps the loop going and "plugin: probe"
        // ends it.
        if (std::find(calls->begin(), calls->end(), tag + ": probe") != calls->end()) break;
      } else if (refusals() > before) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    calls->clear();
  }

  std::shared_ptr<FakeStorage> storage_;
  std::shared_ptr<ValdrinPluginDispatch> dispatch_;
  std::vector<int> exitCodes_;
};

TEST_F(DispatchTest, ScanRunsEveryMatchingScannerInOrderAndRepliesWithTheirStatuses) {
  std::vector<std::string> order;
  auto scanner = [&](const std::string& name, Code code) {
    return std::make_shared<FakeScanner>(name, code, [&order, name](const vorne::UUID&) { order.push_back(name); });
  };
  // The names are not in alphabetical order, so a run sorted by name would put a.second first and
  // fail the check on `order`.
  storage_->scanners = {scanner("b.first", Code::ThreatRemediated), scanner("a.second", Code::Fail),
                        scanner("c.third", Code::Unknown)};
  vorne::log::testing::CapturedLog log;
  const auto answer = scan(VDPluginPriority::Standard, VDPluginRunEvent::Login);
  EXPECT_EQ(order, (std::vector<std::string>{"b.first", "a.second", "c.third"}));
  // Each name maps to its status number, and a failed or unknown status neither stops the scan nor
  // leaves its scanner out.
  EXPECT_EQ(answer, (vorne::Dictionary{{"b.first", 23}, {"a.second", 1}, {"c.third", -1}}));
  ASSERT_EQ(storage_->asked.size(), 1u);
  EXPECT_EQ(storage_->asked[0], std::make_pair(VDPluginPriority::Standard, VDPluginRunEvent::Login));

  const auto messages = log.messages();
  EXPECT_EQ(messages.front(), "Queuing a scan - Priority: Standard Event: Login");
  EXPECT_THAT(messages, Contains("Waiting for 3 scanners to complete"));
  EXPECT_THAT(messages, Contains("Waiting for scanner [2/3] a.second..."));
  EXPECT_THAT(messages, Contains("Got reply Fail from scanner a.second @ file:///fake/a.second [Periodic] Standard"));
  EXPECT_THAT(messages, Contains("Creating param bag for"));
  EXPECT_THAT(messages.back(), StartsWith("3 scanners completed in "));
}

TEST_F(DispatchTest, ASecondRequestReachesTheStoreOnlyAfterTheFirstHasReplied) {
  std::mutex eventsLock;
  std::vector<std::string> events;
  auto note = [&](const std::string& event) {
    std::lock_guard lock(eventsLock);
    events.push_back(event);
  };
  // `started` says the first scanner is running and `release` holds it there, which keeps the
  // first scan open while the second request arrives.
  vorne::DispatchSemaphore started(0), release(0);
  storage_->onAsk = [&](VDPluginPriority priority) { note("store asked for " + description(priority)); };
  storage_->scanners = {std::make_shared<FakeScanner>("slow", Code::NoThreatDetected, [&](const vorne::UUID&) {
    started.signal();
    release.wait();
  })};
  vorne::log::testing::CapturedLog log;
  std::thread first([&] {
    dispatch_->runAllScanners(VDPluginPriority::Standard, VDPluginRunEvent::Periodic,
                              [&](vorne::Dictionary) { note("first replied"); });
  });
  ASSERT_TRUE(started.wait(std::chrono::seconds(60)));
  std::thread second([&] {
    dispatch_->runAllScanners(VDPluginPriority::High, VDPluginRunEvent::Periodic,
                              [&](vorne::Dictionary) { note("second replied"); });
  });
  // The second request says at once that it is queued, and waits.
  const std::string queued = "Queuing a scan - Priority: High Event: Periodic";
  // Waits up to 6000 times 10 ms, one minute, for the queued line. Only once it is logged does a
  // store count of 1 show that the second request is held back rather than not yet made.
  for (int i = 0; i < 6000; ++i) {
    const auto messages = log.messages();
    if (std::find(messages.begin(), messages.end(), queued) != messages.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(log.messages(), Contains(queued));
  EXPECT_EQ(storage_->askedCount(), 1u);
  release.signal();
  // The second request's scanner (the same fake) must not block.
  release.signal();
  first.join();
  second.join();
  // Both threads have been joined, so `events` is read without its lock. "first replied" ahead of
  // "store asked for High" shows that the reply, too, belongs to the serial part of a request.
  EXPECT_EQ(events, (std::vector<std::string>{"store asked for Standard", "first replied", "store asked for High",
                                              "second replied"}));
}

TEST_F(DispatchTest, EmptyCatalogueAndOlderMessage) {
  vorne::log::testing::CapturedLog log;
  // The entry put in beforehand must be gone, which tells an empty reply from no reply at all.
  vorne::Dictionary answer{{"stale", 1}};
  dispatch_->runAllScanners(VDPluginPriority::High, [&](vorne::Dictionary results) { answer = std::move(results); });
  EXPECT_TRUE(answer.empty());
  ASSERT_EQ(storage_->asked.size(), 1u);
  EXPECT_EQ(storage_->asked[0], std::make_pair(VDPluginPriority::High, VDPluginRunEvent::Periodic));
  const auto messages = log.messages();
  EXPECT_THAT(messages, ElementsAre("Queuing a scan - Priority: High Event: Periodic", "No scanners to run...",
                                    StartsWith("0 scanners completed in ")));
}

TEST_F(DispatchTest, RequestOutsideTheEnumerationsIsAnsweredEmpty) {
  storage_->scanners = {std::make_shared<FakeScanner>("x", Code::Success)};
  // The pairs are 4 as priority, 4 as event, and the largest 64-bit number as both. A cast gives
  // the enum types such values without complaint, so the range has to be checked at run time.
  for (auto [priority, event] : {std::pair<std::uint64_t, std::uint64_t>{4, 0}, {0, 4}, {~0ull, ~0ull}}) {
    vorne::log::testing::CapturedLog log;
    EXPECT_TRUE(scan(static_cast<VDPluginPriority>(priority), static_cast<VDPluginRunEvent>(event)).empty());
    EXPECT_THAT(log.messages(), Contains(StartsWith("Refusing a scan request with priority")));
  }
  EXPECT_TRUE(storage_->asked.empty());
  // The dispatch still serves ordinary requests afterwards.
  EXPECT_EQ(scan(VDPluginPriority::All, VDPluginRunEvent::Install).size(), 1u);
}

TEST_F(DispatchTest, BagIsHandedOnlyToTheProcessLaunchedForThePipeline) {
  std::map<std::string, std::optional<vorne::Dictionary>> answers;
  vorne::UUID running;
  // The registrations are made while the scanner runs and hold up the plugin queue until they are
  // answered. That works because registrations are served on a queue of their own; on the serial
  // plugin queue each would wait until its timeout.
  storage_->scanners = {std::make_shared<FakeScanner>("p", Code::NoThreatDetected, [&](const vorne::UUID& pipeline) {
    running = pipeline;
    answers["launched"] = registerPipeline(pipeline, kLaunched);
    // Pid 4243 with the right start time, then pid 4242 with start time 778: one matching number
    // is not enough.
    answers["other pid"] = registerPipeline(pipeline, ValdrinPluginCaller{kLaunched.pid + 1, kLaunched.startTime});
    answers["reused pid"] = registerPipeline(pipeline, ValdrinPluginCaller{kLaunched.pid, kLaunched.startTime + 1});
    answers["no process"] = registerPipeline(pipeline, std::nullopt);
  })};
  vorne::log::testing::CapturedLog log;
  scan(VDPluginPriority::Standard, VDPluginRunEvent::Periodic);
  EXPECT_EQ(answers["launched"], vorne::Dictionary{});
  EXPECT_EQ(answers["other pid"], std::nullopt);
  EXPECT_EQ(answers["reused pid"], std::nullopt);
  EXPECT_EQ(answers["no process"], std::nullopt);
  EXPECT_EQ(registerPipeline(running, kLaunched), std::nullopt) << "ended";
  EXPECT_EQ(registerPipeline(vorne::UUID::random(), kLaunched), std::nullopt) << "unknown";
  const auto messages = log.messages();
  EXPECT_THAT(messages, Contains("Responding to " + running.text() + " with {}"));
  EXPECT_THAT(messages, Contains("Responding to " + running.text() + " with nil"));
  EXPECT_THAT(messages, Contains(StartsWith("Refusing pipeline " + running.text() + " to process 4243")));
}

TEST_F(DispatchTest, CancellationReachesOnlyHandlersOfRunningPipelinesFromTheirProcess) {
  std::vector<std::string> calls;
  vorne::UUID running;
  vorne::log::testing::CapturedLog log;
  storage_->scanners = {std::make_shared<FakeScanner>("p", Code::PluginCanceled, [&](const vorne::UUID& pipeline) {
    running = pipeline;
    // Three registrations are refused for one reason each: wrong process, no process, and the
    // right process with a pipeline that is not running.
    leaveHandler(pipeline, ValdrinPluginCaller{99, 1}, &calls, "stranger", false, log);
    leaveHandler(pipeline, std::nullopt, &calls, "in-process", false, log);
    leaveHandler(vorne::UUID::random(), kLaunched, &calls, "not running", false, log);
    // A pipeline keeps one handler: the second registration from the same process replaces the
    // first, so the cancellation below yields only the "plugin" call.
    leaveHandler(pipeline, kLaunched, &calls, "replaced", true, log);
    leaveHandler(pipeline, kLaunched, &calls, "plugin", true, log);
    dispatch_->cancelRunningPlugins(kTerminationReason);
  })};
  scan(VDPluginPriority::Standard, VDPluginRunEvent::Periodic);
  EXPECT_EQ(calls, std::vector<std::string>{"plugin: Dispatch recieved SIGTERM"});
  EXPECT_THAT(log.messages(), Contains("Canceling plugin " + running.text()));
  // The handler went with its plugin.
  calls.clear();
  dispatch_->cancelRunningPlugins("again");
  EXPECT_TRUE(calls.empty());
}

TEST_F(DispatchTest, StatusThirtyOneEndsTheService) {
  auto scanner = std::make_shared<FakeScanner>("bad", Code::BadPluginServiceSignature);
  vorne::log::testing::CapturedLog log;
  const vorne::UUID pipeline = vorne::UUID::random();
  // runPlugin is called directly with a chosen pipeline, because the expected log line needs its
  // text. The replaced exit returns, so the checks below can run.
  dispatch_->runPlugin(*scanner, pipeline);
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
  EXPECT_THAT(log.messages(), Contains(scanner->description() + " - " + pipeline.text() +
                                       " exited with .badPluginServiceSignature - exiting"));
  EXPECT_EQ(registerPipeline(pipeline, kLaunched), std::nullopt) << "its bag went first";
}

TEST_F(DispatchTest, PingIsAnswered) {
  vorne::DispatchSemaphore done(0);
  std::string answer;
  dispatch_->checkIn([&answer, done](std::string text) mutable {
    answer = text;
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
  EXPECT_EQ(answer, "Pong!");
}

TEST(SecondsTextTest, ShortestFormWithAFraction) {
  // A whole number gets ".0" added. 0.125 is exact in binary, while 0.1 is not and must still
  // print as "0.1", not as the longer digits of its nearest double.
  EXPECT_EQ(secondsText(2), "2.0");
  EXPECT_EQ(secondsText(0.125), "0.125");
  EXPECT_EQ(secondsText(0.1), "0.1");
}

}  // namespace
}  // namespace valdrin::service
