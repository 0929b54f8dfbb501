// The service stage of a run as the console user in a Vorne machine: the
// user's own agents are found through the account of the login name.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dsl/conditions/service_conditions.h"
#include "dsl/executor/remediator.h"
#include "platform/facts/accounts.h"
#include "platform/servio/testing/machine_servio.h"

namespace valdrin::dsl {
namespace {

using ::testing::ElementsAre;

TEST(ExecutorAsUser, TheUsersOwnAgentsAreMatched) {
  ASSERT_NE(::geteuid(), 0u);
  const auto home = vorne::homeFolderOf(vorne::currentUserName());
  ASSERT_TRUE(home.has_value());
  vorne::servio::testing::writeJob(*home + "/Library/LaunchAgents/com.test.evil.plist",
                                   vorne::servio::testing::job("com.test.evil", {"/bin/sleep", "1000"}));
  VDAPI();

  VDPluginStatusCollator collator{[](const auto&, const auto&, const auto&, const auto&) {}};
  BasicRemediator remediator(
      collator, Remediations(RemediationList{ServiceRemediation{
                    .reportOnly = true, .conditions = asServiceConditions(KeyValue({{"Label", Value::String("com.test.evil")}}))}}));
  remediator.remediate();

  std::vector<std::string> lines;
  for (const auto& status : collator.statuses) lines.push_back(status.description());
  EXPECT_THAT(lines, ElementsAre("Service com.test.evil"));
}

}  // namespace
}  // namespace valdrin::dsl
