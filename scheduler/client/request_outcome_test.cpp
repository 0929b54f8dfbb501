/*
 * Drives RequestOutcome directly, without a connection, by calling its report methods in chosen
 * orders and comparing failed() with the expected decision. The first test runs through every
 * order of the listed events and then adds a closing invalidation; the second fixes the order of a
 * loss and a reply, the one pair whose order matters.
 */
#include "scheduler/client/request_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace valdrin::scheduler {
namespace {

// Every order in which the messaging layer may run the handlers of one
// request must give the same decision.
TEST(RequestOutcomeTest, TheDecisionDoesNotDependOnTheOrderOfTheHandlers) {
  struct Case {
    const char* name;
    std::vector<std::string> events;  // in any order, before the own closing
    bool failed;
  };
  const std::vector<Case> cases = {
      {"service not found: invalidated and error", {"invalidated", "error"}, true},
      {"peer went away: interrupted and error", {"interrupted", "error"}, true},
      {"peer went away, then invalidated", {"interrupted", "invalidated", "error"}, true},
      {"error without a lost connection (refused message)", {"error"}, true},
      {"no reply and no error", {}, true},
      {"answered", {"reply"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> order = c.events;
    // next_permutation returns false once it wraps round to the sorted order, so only a sorted
    // start visits every order. Three different events give six rounds.
    std::sort(order.begin(), order.end());
    // The body runs before the condition is tested, so the case with no events is checked once as
    // well.
    do {
      std::string trace = c.name;
      for (const auto& event : order) trace += " " + event;
      SCOPED_TRACE(trace);
      // Each order needs a new object, because the flags of the previous one stay set.
      RequestOutcome outcome;
      for (const auto& event : order) {
        if (event == "invalidated") outcome.connectionInvalidated();
        if (event == "interrupted") outcome.connectionInterrupted();
        if (event == "error") outcome.requestFailed();
        if (event == "reply") outcome.replyHandled();
      }
      EXPECT_EQ(outcome.failed(), c.failed);
      // The scan's own closing comes last and changes nothing.
      outcome.connectionInvalidated();
      EXPECT_EQ(outcome.failed(), c.failed);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// The table above has no case with both a loss and a reply, since its cases must hold in every
// order.
TEST(RequestOutcomeTest, OnlyALossBeforeTheReplyMakesAnAnsweredRequestFail) {
  RequestOutcome lostFirst;
  lostFirst.connectionInterrupted();
  lostFirst.replyHandled();
  EXPECT_TRUE(lostFirst.failed());

  RequestOutcome lostAfter;
  lostAfter.replyHandled();
  lostAfter.connectionInterrupted();
  lostAfter.connectionInvalidated();
  EXPECT_FALSE(lostAfter.failed());
}

}  // namespace
}  // namespace valdrin::scheduler
