// The common run method over the executor with doubles of the hub's APIs.

#include "plugins/frame/remediation_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dsl/executor/testing/executor_doubles.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using Code = ValdrinPluginCompletionStatus::Code;
using dsl::testing::DoublesHub;
using dsl::testing::DoublesRemediator;

// Keeps the order of reporting, so a test can check both the wording and the number of statuses.
std::vector<std::string> descriptions(const VDPluginStatusCollator& collator) {
  std::vector<std::string> texts;
  for (const auto& status : collator.statuses) texts.push_back(status.description());
  return texts;
}

// Gives each test a fresh hub holding one daemon, com.evil.agent, and a collator whose callback
// does nothing.
class RemediationRunTest : public ::testing::Test {
 protected:
  RemediationRunTest() {
    hub_.servioAPI->daemons.push_back(std::make_shared<dsl::testing::JournalJob>(journal_, "com.evil.agent"));
  }

  // A service remediation whose single condition matches the fixture's daemon by label. With
  // throws set, its match callback raises an error, which has to travel out through the executor.
  dsl::ServiceRemediation matching(bool throws) const {
    dsl::ServiceRemediation record{.conditions = {dsl::AnyServiceCondition(
                                       std::any(), [](const auto& job) { return job->label() == "com.evil.agent"; })}};
    if (throws) {
      record.onMatchCallbacks.push_back([](const auto&) -> std::vector<dsl::AnyRemediationConvertible> {
        throw std::runtime_error("no certificate path");
      });
    }
    return record;
  }

  // Declared before hub_, which is built from it; members are initialised in this order.
  dsl::testing::Journal journal_ = dsl::testing::newJournal();
  DoublesHub hub_{journal_};
  VDPluginStatusCollator collator_{[](const auto&, const auto&, const auto&, const auto&) {}};
};

TEST_F(RemediationRunTest, AThrownErrorIsOneFailureWithThePrefixAndCountsInTheFinalStatus) {
  DoublesRemediator remediator(collator_, dsl::Remediations(dsl::RemediationList{matching(true)}), hub_);
  const auto status = runRemediator(remediator);
  EXPECT_THAT(descriptions(collator_), ElementsAre("Error remediating: no certificate path"));
  EXPECT_EQ(collator_.statuses.at(0).statusCode(), Code::Fail);
  // The collator holds a Fail, yet the merged result is FailedToRemediate: the reported code and
  // the final one differ.
  EXPECT_EQ(status.statusCode(), Code::FailedToRemediate);

  VDPluginStatusCollator other{[](const auto&, const auto&, const auto&, const auto&) {}};
  // The daemon is still in the hub after the failed run, so this one matches and throws too.
  DoublesRemediator variant(other, dsl::Remediations(dsl::RemediationList{matching(true)}), hub_);
  runRemediator(variant, "Failed to remediate: ");
  EXPECT_THAT(descriptions(other), ElementsAre("Failed to remediate: no certificate path"));
}

TEST_F(RemediationRunTest, TheFinalStatusMergesWhatTheExecutorReported) {
  DoublesRemediator clean(collator_, dsl::Remediations(), hub_);
  EXPECT_EQ(runRemediator(clean).statusCode(), Code::NoThreatDetected);

  DoublesRemediator remediating(collator_, dsl::Remediations(dsl::RemediationList{matching(false)}), hub_);
  EXPECT_EQ(runRemediator(remediating).statusCode(), Code::ThreatRemediated);
  // Both runs report to the same collator, so this counts the statuses of the clean run and the
  // remediating one together.
  EXPECT_EQ(collator_.statuses.size(), 5u);
}

}  // namespace
}  // namespace valdrin
