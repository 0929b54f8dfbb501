/*
 * Runs runOneShotMode and the requester's timed retry against a scripted FakeRequester, then
 * compares the recorded requests, and for the one-shot modes the log lines, exactly. Modes come
 * from the real selectLaunchMode, so the path from environment and arguments to request and log
 * line is covered. Outcomes are consumed one per request, in order, and each row gets a fresh
 * requester so nothing carries over.
 */
#include "scheduler/runner/one_shot_modes.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/log/testing.h"
#include "scheduler/runner/fake_requester.h"

namespace valdrin::scheduler {
namespace {

using testing::FakeRequester;
using testing::Request;
using Event = VDPluginRunEvent;
using Priority = VDPluginPriority;

// Builds a mode as the launcher would, from a set of present variables. The environment lambda
// captures by reference, which holds because selectLaunchMode calls it before returning and does
// not keep it.
LaunchMode modeFor(std::set<std::string> environment, std::vector<std::string> arguments = {}, bool internal = true) {
  return selectLaunchMode([&](const char* name) { return environment.count(name) != 0; }, arguments,
                          [internal] { return internal; });
}

TEST(OneShotModesTest, RequestsLinesAndExitStatus) {
  struct Case {
    const char* name;
    LaunchMode mode;
    std::deque<bool> outcomes;
    std::vector<Request> requests;
    std::vector<std::string> lines;
  };
  // Exact vectors also pin what must not happen: a failed startup scan lists one request, so a
  // retry would fail the row, and a failed install scan lists two, All in the current form and
  // then Low with compat true. Rows that give Nothing expect no request and no line.
  const std::vector<Case> cases = {
      {"startup", modeFor({"START_UP"}), {true}, {{Event::Startup, Priority::All, false}}, {"Launching startup scan"}},
      {"startup that fails is not retried", modeFor({"START_UP"}), {false},
       {{Event::Startup, Priority::All, false}}, {"Launching startup scan"}},
      {"login", modeFor({"LOGIN"}), {false}, {{Event::Login, Priority::All, false}}, {"Launching login scan"}},
      {"installer that succeeds: one request", modeFor({"INSTALLER"}), {true},
       {{Event::Install, Priority::All, false}}, {"Launching install time scan"}},
      {"installer that fails: retried with Low in the older form", modeFor({"INSTALLER"}), {false, false},
       {{Event::Install, Priority::All, false}, {Event::Install, Priority::Low, true}},
       {"Launching install time scan"}},
      {"no argument", modeFor({}, {}, false), {true}, {{Event::Periodic, Priority::All, false}},
       {"All scan result: success"}},
      {"no argument, failed", modeFor({}, {}, false), {false}, {{Event::Periodic, Priority::All, false}},
       {"All scan result: failure(needReschedule)"}},
      {"h", modeFor({}, {"h"}), {true}, {{Event::Periodic, Priority::High, false}}, {"High priority scan result: success"}},
      {"s", modeFor({}, {"s"}), {false}, {{Event::Periodic, Priority::Standard, false}},
       {"Standard priority scan result: failure(needReschedule)"}},
      {"l", modeFor({}, {"l"}), {true}, {{Event::Periodic, Priority::Low, false}}, {"Low priority scan result: success"}},
      {"h on a build that is not internal", modeFor({}, {"h"}, false), {}, {}, {}},
      {"an unknown argument", modeFor({}, {"hh"}), {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorne::log::testing::CapturedLog log;
    service::VDLogger logger("Runner");
    FakeRequester scans(c.outcomes);
    EXPECT_EQ(runOneShotMode(c.mode, logger, scans), 0);
    EXPECT_EQ(scans.requests(), c.requests);
    EXPECT_EQ(log.messages(), c.lines);
    // The outcome of the scan must not change the log type: a failed result is still logged with
    // Default.
    for (const auto& entry : log.entries()) {
      EXPECT_EQ(entry.type, vorne::log::Type::Default);
      EXPECT_EQ(entry.subsystem, "com.orvel.ValdrinFramework");
      EXPECT_EQ(entry.category, "Runner");
    }
  }
}

TEST(OneShotModesTest, ATimedScanThatFailsIsRetriedOnceInTheOlderForm) {
  struct Case {
    std::deque<bool> outcomes;
    std::vector<Request> requests;
  };
  // The retry keeps the priority and changes just the compat flag. With false, false it stops at
  // two requests: the second failure is final.
  const std::vector<Case> cases = {
      {{true}, {{Event::Periodic, Priority::High, false}}},
      {{false, true}, {{Event::Periodic, Priority::High, false}, {Event::Periodic, Priority::High, true}}},
      {{false, false}, {{Event::Periodic, Priority::High, false}, {Event::Periodic, Priority::High, true}}},
  };
  for (const auto& c : cases) {
    FakeRequester scans(c.outcomes);
    scans.doScanAndRetryOnce(Priority::High);
    EXPECT_EQ(scans.requests(), c.requests);
  }
}

}  // namespace
}  // namespace valdrin::scheduler
