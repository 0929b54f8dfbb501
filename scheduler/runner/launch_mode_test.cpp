/*
 * Checks selectLaunchMode with a table of environments, arguments and build kinds, without
 * touching the real process environment. The two callables passed in are lambdas over the current
 * row: one looks a name up in a set, the other counts its calls. Each row compares the whole
 * LaunchMode, message included, and the counter then shows whether the build kind was queried when
 * it should not be.
 */
#include "scheduler/runner/launch_mode.h"

#include <gtest/gtest.h>

#include <set>

namespace valdrin::scheduler {
namespace {

using Kind = LaunchMode::Kind;
using Event = VDPluginRunEvent;
using Priority = VDPluginPriority;

// The rows run in one loop with non-fatal EXPECT checks, so one failing row does not hide the
// rest.
TEST(LaunchModeTest, PresenceOrderEmptyValuesAndArgumentsByBuildKind) {
  struct Case {
    const char* name;
    std::set<std::string> environment;  // present variables (their values never matter)
    std::vector<std::string> arguments;
    bool internal;
    LaunchMode expected;
  };
  // The texts are spelled out again here, so a changed log line in the function fails the test.
  const LaunchMode scheduler{Kind::Scheduler, Event::Periodic, Priority::All, ""};
  const LaunchMode startup{Kind::Event, Event::Startup, Priority::All, "Launching startup scan"};
  const LaunchMode login{Kind::Event, Event::Login, Priority::All, "Launching login scan"};
  const LaunchMode installer{Kind::Event, Event::Install, Priority::All, "Launching install time scan"};
  const LaunchMode all{Kind::Argument, Event::Periodic, Priority::All, "All scan result: "};
  const LaunchMode high{Kind::Argument, Event::Periodic, Priority::High, "High priority scan result: "};
  const LaunchMode standard{Kind::Argument, Event::Periodic, Priority::Standard, "Standard priority scan result: "};
  const LaunchMode low{Kind::Argument, Event::Periodic, Priority::Low, "Low priority scan result: "};
  const LaunchMode nothing{Kind::Nothing, Event::Periodic, Priority::All, ""};
  // Several rows set inputs against each other: LOGIN with argument s on an internal build must
  // still give the login mode, and check_in or STARTUP must not pass for a real variable.
  const std::vector<Case> cases = {
      {"CHECK_IN alone", {"CHECK_IN"}, {}, false, scheduler},
      {"CHECK_IN wins over START_UP", {"CHECK_IN", "START_UP"}, {}, false, scheduler},
      {"CHECK_IN wins over everything and arguments", {"CHECK_IN", "START_UP", "LOGIN", "INSTALLER"}, {"h"}, true,
       scheduler},
      {"START_UP (also when empty)", {"START_UP"}, {}, false, startup},
      {"START_UP wins over LOGIN and INSTALLER", {"START_UP", "LOGIN", "INSTALLER"}, {}, false, startup},
      {"LOGIN", {"LOGIN"}, {"s"}, true, login},
      {"LOGIN wins over INSTALLER", {"INSTALLER", "LOGIN"}, {}, false, login},
      {"INSTALLER", {"INSTALLER"}, {}, false, installer},
      {"other variables do not count", {"check_in", "STARTUP", "PATH"}, {}, false, all},
      {"no variable, no argument", {}, {}, false, all},
      {"no variable, no argument, internal", {}, {}, true, all},
      {"h on an internal build", {}, {"h"}, true, high},
      {"s on an internal build", {}, {"s"}, true, standard},
      {"l on an internal build, later arguments ignored", {}, {"l", "h", "x"}, true, low},
      {"h on a build that is not internal", {}, {"h"}, false, nothing},
      {"s on a build that is not internal", {}, {"s"}, false, nothing},
      {"l on a build that is not internal", {}, {"l"}, false, nothing},
      {"hh", {}, {"hh"}, true, nothing},
      {"H", {}, {"H"}, true, nothing},
      {"empty argument", {}, {""}, true, nothing},
      {"unknown first argument before h", {}, {"x", "h"}, true, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int internalAsked = 0;
    LaunchMode mode = selectLaunchMode([&](const char* name) { return c.environment.count(name) != 0; }, c.arguments,
                                       [&] {
                                         ++internalAsked;
                                         return c.internal;
                                       });
    EXPECT_EQ(mode, c.expected);
    EXPECT_LE(internalAsked, 1);
    // A variable that decides the mode must return before the build kind is looked up, so a count
    // of one here means that lookup moved too early.
    if (c.expected.kind == Kind::Scheduler || c.expected.kind == Kind::Event) {
      EXPECT_EQ(internalAsked, 0);
    }
  }
}

}  // namespace
}  // namespace valdrin::scheduler
