// The process and policy remediations in a Vorne machine, whose own pid
// namespace keeps every signal inside: a sleeper ended as root, another
// user's process refused in a user's run, and the machine's policy tool run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/special_remediations/machine_test_support.h"
#include "engine/core/system_remediations/ondravel_remediation.h"
#include "engine/core/system_remediations/running_process_remediation.h"
#include "engine/core/testing/scripted_family.h"
#include "platform/log/log.h"
#include "platform/log/reader.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::CapturedReport;
using testing::CycleCapture;

constexpr const char* kFamily = "VORNE.9dcbaf7";
constexpr const char* kSleeper = "/Library/Application Support/valdrintest/sleeper";

TEST(RunningProcessRemediationMachine, EndsASleeperAsRoot) {
  const pid_t sleeper = machine_testing::startSleeperAt(kSleeper);
  CycleCapture capture;
  auto remediation = std::make_shared<RunningProcessRemediation>(sleeper, kFamily);
  EXPECT_THAT(capture.run({remediation}), ElementsAre(Pair(std::string("Kill process ") + kSleeper, "Action")));
  EXPECT_EQ(machine_testing::endingSignal(sleeper, true), SIGKILL);
  EXPECT_THAT(capture.fileActions(), ElementsAre(Pair("sleeper", "Action")));
  EXPECT_THAT(capture.reports(), ElementsAre(CapturedReport{kSleeper, "process_kill", "killed", kFamily}));
  EXPECT_FALSE(remediation->needsRemediation());
}

// Run for a user, the remediation may not end root's process: the refusal is
// recorded, and the process lives on. A user cannot read where root's
// process runs from, so the subject may end without a path and no report be
// made; a report that is made says "failed".
TEST(RunningProcessRemediationMachine, RefusesAnotherUsersProcessInAUserRun) {
  constexpr uid_t kUser = 4102;
  const pid_t sleeper = machine_testing::startSleeperAt(kSleeper);
  const pid_t run = ::fork();
  if (run == 0) {
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(10);
    CycleCapture capture;
    auto remediation = std::make_shared<RunningProcessRemediation>(sleeper, kFamily);
    const auto records = capture.run({remediation});
    const bool recorded = records.size() == 1 && records[0].first.starts_with("Kill process ") &&
                          records[0].second == "Action failed";
    bool reported = true;
    for (const auto& report : capture.reports())
      reported = reported && report.eventStatus == "failed" && report.eventType == "process_kill";
    ::_exit(!recorded ? 11 : !reported ? 12 : remediation->needsRemediation() ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(machine_testing::endingSignal(sleeper, false), 0) << "root's sleeper must still run";
  machine_testing::stop(sleeper);
}

TEST(OndravelRemediationMachine, RunsTheMachinesPolicyTool) {
  vorne::servio::testing::installProgram(TARVCTL_PROGRAM, OndravelRemediation::kPolicyToolPath);
  CycleCapture capture;
  auto remediation = std::make_shared<OndravelRemediation>(kFamily);
  EXPECT_THAT(capture.run({remediation}), IsEmpty());
  EXPECT_THAT(capture.fileActions(), ElementsAre(Pair("SecAssessment subsystem", "Action")));
  vorne::log::ReadOptions options;
  options.subsystem = "com.orvel.tarvctl";
  std::vector<std::string> calls;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries)
    calls.push_back(entry.message);
  EXPECT_THAT(calls, ElementsAre("tarvctl --master-enable"));
}

}  // namespace
}  // namespace valdrin::engine
