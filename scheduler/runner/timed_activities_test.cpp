/*
 * Checks the activity table for both roles, then runs the real background schedulers with a fake
 * requester and a captured log. The second test supplies its own criteria in place of the job
 * description, polls the log until each activity has run twice, releases the schedulers and then
 * counts lines and requests. It uses lower bounds for the runs, whose number depends on timing,
 * and exact counts for the check-ins.
 */
#include "scheduler/runner/timed_activities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log/testing.h"
#include "scheduler/runner/fake_requester.h"

namespace valdrin::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequester;
using testing::Request;
using Event = VDPluginRunEvent;
using Priority = VDPluginPriority;

std::vector<std::string> identifiers(uid_t uid) {
  std::vector<std::string> result;
  for (const auto& activity : timedActivities(uid)) result.push_back(activity.identifier);
  return result;
}

TEST(TimedActivitiesTest, DaemonIdentifiersForRootAgentIdentifiersForUsers) {
  EXPECT_EQ(identifiers(0), (std::vector<std::string>{"com.orvel.Valdrin.PluginService.daemon.fast.scan",
                                                      "com.orvel.Valdrin.PluginService.daemon.scan",
                                                      "com.orvel.Valdrin.PluginService.daemon.slow.scan",
                                                      "com.orvel.ValdrinFramework.PluginService.scan"}));
  EXPECT_EQ(identifiers(501), (std::vector<std::string>{"com.orvel.Valdrin.PluginService.agent.fast.scan",
                                                        "com.orvel.Valdrin.PluginService.agent.scan",
                                                        "com.orvel.Valdrin.PluginService.agent.slow.scan",
                                                        "com.orvel.ValdrinFramework.PluginService.scan"}));
  // The old activity comes last and has no priority, which is what makes its runs skip the scan.
  auto table = timedActivities(501);
  EXPECT_EQ(table[0].priority, Priority::High);
  EXPECT_EQ(table[1].priority, Priority::Standard);
  EXPECT_EQ(table[2].priority, Priority::Low);
  EXPECT_FALSE(table[3].priority);
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(TimedActivitiesTest, EachActivityChecksInThenScansEveryIntervalEvenWhenScansFail) {
  vorne::log::testing::CapturedLog log;
  auto logger = std::make_shared<service::VDLogger>("Runner");
  // Every scan fails: each run retries once, and the runs go on regardless.
  auto scans = std::make_shared<FakeRequester>(std::deque<bool>(64, false));
  std::map<std::string, vorne::activity::ActivityCriteria> criteria;
  for (const auto& identifier : identifiers(501)) criteria[identifier] = {1s, 0s};
  // The lambda below captures this by reference, so it must outlive the schedulers; activities is
  // declared later and is destroyed first, even when an ASSERT returns early.
  uid_t uid = 501;
  auto activities = registerTimedActivities(
      logger, scans,
      {[criteria] { return vorne::activity::CriteriaTable{criteria, {}}; }, [&uid] { return uid; }});
  ASSERT_EQ(activities.size(), 4u);

  auto enough = [&] {
    auto lines = log.messages();
    return count(lines, "Timed scan starting with high priority") >= 2 &&
           count(lines, "Timed scan starting with standard priority") >= 2 &&
           count(lines, "Timed scan starting with low priority") >= 2 &&
           count(lines, "Timed scan starting for old activity - doing nothing") >= 2;
  };
  // Waits about 10 seconds at most (1000 sleeps of 10ms) and stops as soon as each activity has
  // logged two runs.
  for (int i = 0; i < 1000 && !enough(); ++i) std::this_thread::sleep_for(10ms);
  activities.clear();
  ASSERT_TRUE(enough());

  auto lines = log.messages();
  // One check-in per activity however often it runs: three with a priority, and the old one with
  // its own prefix.
  EXPECT_EQ(count(lines, "Running as 501 - checking in with Servio"), 3u);
  EXPECT_EQ(count(lines, "Old activity running as 501 - checking in with Servio"), 1u);
  // Every timed request is Periodic, and every failed one is followed by the
  // older form for the same priority.
  auto requests = scans->requests();
  for (Priority priority : {Priority::High, Priority::Standard, Priority::Low}) {
    std::size_t current = 0;
    std::size_t older = 0;
    for (const auto& request : requests) {
      EXPECT_EQ(request.event, Event::Periodic);
      if (request.priority != priority) continue;
      (request.compat ? older : current) += 1;
    }
    // Two runs for each of three priorities make 12 failing requests, well within the 64 scripted
    // failures. The bounds let one current request lack a recorded retry: 3 current with 2 older
    // pass, 3 with 1 do not.
    EXPECT_GE(current, 2u);
    EXPECT_GE(older + 1, current);
    EXPECT_LE(older, current);
  }
  // No entry of the table has priority All, so such a request could not come from a timed scan.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const Request& r) { return r.priority == Priority::All; }),
            0);
}

}  // namespace
}  // namespace valdrin::scheduler
