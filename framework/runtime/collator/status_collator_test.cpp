/*
 * Checks the collator from the outside: statuses go in through report and remediate, and the tests
 * look at the list, the final status, the log and the notifications. The merge and the remediation
 * wording are driven by tables, with a fresh collator for each row because the list is never
 * cleared. No test sets up a plugin run, so the notification test sees the fixed texts for version
 * and identifiers.
 */
#include "framework/runtime/collator/status_collator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/behavior/behavior_event.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;
using ::testing::Contains;

// The codes are raw numbers, so a row can hold any value, even one the merge does not name.
struct MergeCase {
  std::vector<std::int64_t> codes;
  Code merged;
};

TEST(StatusCollatorTest, MergeTable) {
  const MergeCase cases[] = {
      {{}, Code::NoThreatDetected},
      {{20, 20}, Code::NoThreatDetected},
      {{0}, Code::ThreatRemediated},
      {{22}, Code::ThreatRemediated},
      {{23}, Code::ThreatRemediated},
      {{1}, Code::FailedToRemediate},
      {{29}, Code::FailedToRemediate},
      {{-1}, Code::FailedToRemediate},
      {{9}, Code::FailedToRemediate},
      {{31}, Code::FailedToRemediate},
      {{77}, Code::FailedToRemediate},
      {{21}, Code::ThreatDetected},
      {{21, 20}, Code::ThreatDetected},
      {{21, 23}, Code::ThreatRemediated},
      {{21, 24}, Code::FailedToRemediate},
      {{23, 24}, Code::ThreatPartiallyRemediated},
      {{21, 23, 24}, Code::ThreatPartiallyRemediated},
      {{20, 21, 23}, Code::ThreatRemediated},
      {{29, 20}, Code::FailedToRemediate},
      {{23, 29}, Code::ThreatPartiallyRemediated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    VDPluginStatusCollator collator;
    // Uses the overload without a path, so the rows with 21 notify nobody and test the merge
    // alone.
    for (auto code : c.codes) collator.report(ValdrinPluginCompletionStatus(static_cast<Code>(code)));
    // A copy taken before the merge, to compare with the list afterwards.
    const auto reported = collator.statuses;
    const auto final = collator.finalStatus();
    EXPECT_EQ(final.statusCode(), c.merged);
    // Every report is a cause, neutral ones too, and nothing is taken away.
    EXPECT_EQ(final.causedBy(), reported);
    EXPECT_EQ(collator.statuses, reported);
    // Merging a second time gives an equal status, so finalStatus does not feed its own result
    // back into the list.
    EXPECT_EQ(collator.finalStatus(), final);
  }
}

// A status reported with a behavioural detection is not kept: alone, the
// run found nothing.
TEST(StatusCollatorTest, AReportWithABehaviouralDetectionAddsNothing) {
  const VDProcessMetadata process(vorne::FileURL("/usr/local/bin/helper"), "cd01", "com.example.helper", "TEAM1",
                                  "ab12", false);
  const BehaviorEvent event("persistence.launch-agent", std::chrono::system_clock::now(), 7, process, process);
  VDPluginStatusCollator collator;
  collator.report(ValdrinPluginCompletionStatus(Code::ThreatDetected), event);
  EXPECT_TRUE(collator.statuses.empty());
  // Through the plain overload the same status would have merged to ThreatDetected.
  EXPECT_EQ(collator.finalStatus().statusCode(), Code::NoThreatDetected);
}

TEST(StatusCollatorTest, TheFinalDescriptionIsTheJsonListOfEveryReportedText) {
  vorne::log::testing::CapturedLog log;
  VDPluginStatusCollator empty;
  // With nothing reported the description is an empty JSON list, not a missing text.
  EXPECT_EQ(empty.finalStatus().description(), "[]");

  VDPluginStatusCollator collator;
  collator.report(ValdrinPluginCompletionStatus(Code::NoThreatDetected));
  collator.report(ValdrinPluginCompletionStatus(Code::ThreatRemediated, "Removed /Library/x \"y\""));
  // A status reported without a text appears under the name of its code. The JSON writer escapes
  // the slashes as well as the quotes.
  EXPECT_EQ(collator.finalStatus().description(), R"(["NoThreatDetected","Removed \/Library\/x \"y\""])");
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  // The log line escapes the JSON once more: every backslash is doubled and every quote gets one,
  // so \\/ becomes \\\\/ and \\\" becomes \\\\\\\".
  EXPECT_THAT(log.messages(options),
              Contains(R"(Collated message: Optional("[\"NoThreatDetected\",\"Removed \\/Library\\/x \\\"y\\\"\"]"))"));
}

// The expected pairs are in the order of the actions, one for each action, since failures are
// recorded in place.
struct RemediateCase {
  const char* name;
  std::vector<std::function<void()>> actions;
  std::vector<std::pair<Code, std::string>> expected;
};

TEST(StatusCollatorTest, RemediationWording) {
  const auto ok = [] {};
  // The two failing actions throw different types to reach both ways of getting the error text: a
  // status gives its description, a standard exception its what().
  const auto failsWithStatus = [] { throw ValdrinPluginCompletionStatus(Code::Fail, "no access"); };
  const auto failsWithError = [] { throw std::runtime_error("disk gone"); };
  const RemediateCase cases[] = {
      {"one that works", {ok}, {{Code::ThreatRemediated, "Success - step"}}},
      {"one that throws a status", {failsWithStatus}, {{Code::FailedToRemediate, "Failure - step - Error: no access"}}},
      {"one that throws another error", {failsWithError}, {{Code::FailedToRemediate, "Failure - step - Error: disk gone"}}},
      {"three that work",
       {ok, ok, ok},
       {{Code::ThreatRemediated, "Success - step [1/3]"},
        {Code::ThreatRemediated, "Success - step [2/3]"},
        {Code::ThreatRemediated, "Success - step [3/3]"}}},
      {"the first fails, the others still run",
       {failsWithStatus, ok, ok},
       {{Code::FailedToRemediate, "Failure - step [1/3] - Error: no access"},
        {Code::ThreatRemediated, "Success - step [2/3]"},
        {Code::ThreatRemediated, "Success - step [3/3]"}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VDPluginStatusCollator collator;
    // A single action goes through the form without a counter, hence \"step\" and not \"step
    // [1/1]\". The empty row takes the list form and must add nothing.
    if (c.actions.size() == 1) {
      collator.remediate("step", c.actions.front());
    } else {
      collator.remediate("step", c.actions);
    }
    std::vector<std::pair<Code, std::string>> got;
    // Compares code and text together, so a correct wording under the wrong code still fails.
    for (const auto& status : collator.statuses) got.emplace_back(status.statusCode(), status.description());
    EXPECT_EQ(got, c.expected);
  }
}

// The collator is given a notifier that records its arguments, so the real service is not called.
TEST(StatusCollatorTest, OnlyADetectionOfAPathNotifiesAndOutsideARunWithTheFixedTexts) {
  std::vector<std::vector<std::string>> notifications;
  VDPluginStatusCollator collator([&](const std::string& version, const std::string& malware,
                                      const std::string& incident, const std::string& path) {
    notifications.push_back({version, malware, incident, path});
  });
  // A path alone does not cause a notification: this status has one, but its code is not a
  // detection.
  collator.report(ValdrinPluginCompletionStatus(Code::ThreatRemediated), *vorne::FileURL::fromPath("/tmp/gone"));
  EXPECT_TRUE(notifications.empty());
  collator.report(ValdrinPluginCompletionStatus(Code::ThreatDetected), *vorne::FileURL::fromPath("/tmp/found"));
  ASSERT_EQ(notifications.size(), 1u);
  // Only the path comes from the report; without a plugin or pipeline the other three fall back to
  // their fixed texts.
  EXPECT_EQ(notifications[0], (std::vector<std::string>{"Unknown version", "Unknown id", "Unknown id", "/tmp/found"}));
  // Both reports are kept, including the one that notified nobody.
  EXPECT_EQ(collator.statuses.size(), 2u);
}

}  // namespace
}  // namespace valdrin
