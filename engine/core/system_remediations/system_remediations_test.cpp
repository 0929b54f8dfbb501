// The profile, process and policy remediations on the host: profile removals
// answered by a stand-in, processes the engine refuses to end or no longer
// finds, and policy tools that are shell scripts. Kills that reach another
// process run in a Vorne machine (system_remediations_machine_test.cpp).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/system_remediations/config_profile_removal.h"
#include "engine/core/system_remediations/ondravel_remediation.h"
#include "engine/core/system_remediations/running_process_remediation.h"
#include "engine/core/testing/scripted_family.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "engine/utilities/termination/process_kill.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::CycleCapture;

constexpr const char* kFamily = "VORNE.c6f4351";
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Answers each identifier as scripted; an identifier without an answer throws
// the missing-tool error.
ConfigProfileRemoval::Remover scripted(std::map<std::string, ConfigProfile::RemovalResult> answers,
                                       std::vector<std::string>* asked = nullptr) {
  // The returned callable owns its answers but keeps only a pointer to asked, so the caller's
  // vector must outlive the removal that holds it.
  return [answers = std::move(answers), asked](const std::string& identifier) {
    // Noted before the lookup, so an identifier whose removal throws still counts as asked; the
    // missing-tool cases below depend on that.
    if (asked) asked->push_back(identifier);
    const auto found = answers.find(identifier);
    if (found == answers.end()) throw CPErrorCode(CPErrorCode::profilesBinNotFound);
    return found->second;
  };
}

// Three calls leave two entries, in the order of first addition. The flag starts clear here,
// unlike that of a process remediation, and adding a profile raises it.
TEST(ConfigProfileRemoval, ListsEachIdentifierOnceAndNeedsWorkOnlyOnceOneIsAdded) {
  auto removal = std::make_shared<ConfigProfileRemoval>(kFamily);
  EXPECT_FALSE(removal->needsRemediation());
  removal->addProfile("com.example.a");
  removal->addProfile("com.example.b");
  removal->addProfile("com.example.a");
  EXPECT_THAT(removal->profileList(), ElementsAre("com.example.a", "com.example.b"));
  EXPECT_TRUE(removal->needsRemediation());
}

TEST(ConfigProfileRemoval, RecordsEachOutcomeAndLogsARefusalsMessage) {
  struct Case {
    const char* name;
    std::map<std::string, ConfigProfile::RemovalResult> answers;
    std::vector<ActionRecord> records;
    std::vector<std::pair<std::string, std::string>> fileActions;
    std::vector<std::string> errors;
    bool needsAfter;
  };
  // Each case adds p.one and then p.two. An answered removal leaves an action record whether it
  // succeeded or was refused, but a file action only on success; a refusal logs an error only when
  // it carries a message. A throw leaves just the error line, so with p.two unanswered the records
  // hold a single Action, for p.one.
  const std::vector<Case> cases{
      {"removed then refused with a message",
       {{"p.one", {true, ""}}, {"p.two", {false, "x"}}},
       {{"Config Profile", "Action"}, {"Config Profile", "Action failed"}},
       {{"Config Profile", "Action"}},
       {std::string(kFamily) + ": Failed to remove p.two : x)"},
       false},
      {"refused without a message",
       {{"p.one", {false, ""}}, {"p.two", {false, ""}}},
       {{"Config Profile", "Action failed"}, {"Config Profile", "Action failed"}},
       {},
       {},
       false},
      {"the tool missing for the second", {{"p.one", {true, ""}}},
       {{"Config Profile", "Action"}},
       {{"Config Profile", "Action"}},
       {std::string(kFamily) + ": profilesBinNotFound"},
       false},
      // Only an answered removal clears the flag.
      {"the tool missing for both", {},
       {},
       {},
       {std::string(kFamily) + ": profilesBinNotFound", std::string(kFamily) + ": profilesBinNotFound"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleCapture capture;
    std::vector<std::string> asked;
    auto removal = std::make_shared<ConfigProfileRemoval>(kFamily, scripted(c.answers, &asked));
    removal->addProfile("p.one");
    removal->addProfile("p.two");
    EXPECT_EQ(capture.run({removal}), c.records);
    // Both are asked in each case: a throw for p.one does not stop the removal from trying p.two.
    EXPECT_THAT(asked, ElementsAre("p.one", "p.two"));
    EXPECT_EQ(capture.fileActions(), c.fileActions);
    EXPECT_EQ(capture.records().values(kErrors, kErrorKey), c.errors);
    EXPECT_EQ(removal->needsRemediation(), c.needsAfter);
  }
}

// The object is only inspected and never run, so whatever process holds pid 4242 on the host is
// left alone.
TEST(RunningProcessRemediation, NeedsWorkFromCreation) {
  const RunningProcessRemediation remediation(4242, kFamily);
  EXPECT_TRUE(remediation.needsRemediation());
  EXPECT_EQ(remediation.targetPID(), 4242);
}

// A process that has gone: nothing recorded, nothing reported, done.
TEST(RunningProcessRemediation, AProcessThatExitedRecordsNothing) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until its parent waits for it, an exited child stays in the process table as a zombie. Reaping
  // it here frees the pid, so the remediation's new process picture does not find it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  CycleCapture capture;
  auto remediation = std::make_shared<RunningProcessRemediation>(child, kFamily);
  EXPECT_THAT(capture.run({remediation}), IsEmpty());
  EXPECT_THAT(capture.fileActions(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
  EXPECT_FALSE(remediation->needsRemediation());
}

// The engine and the process that started it are never ended, whatever a
// family asks: refused without a signal, recorded and reported as failed.
TEST(RunningProcessRemediation, NeverEndsTheEngineOrItsParent) {
  // Both pids are live, so the refusal cannot come from a missing process. A signal that got
  // through would end this test process or whatever started it.
  for (const pid_t pid : {::getpid(), ::getppid()}) {
    SCOPED_TRACE(pid);
    CycleCapture capture;
    auto remediation = std::make_shared<RunningProcessRemediation>(pid, kFamily);
    const auto records = capture.run({remediation});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].first.starts_with("Kill process ")) << records[0].first;
    EXPECT_EQ(records[0].second, "Action failed");
    EXPECT_THAT(capture.fileActions(), ElementsAre(Pair(::testing::_, "Action failed")));
    for (const auto& report : capture.reports()) {
      EXPECT_EQ(report.eventType, "process_kill");
      EXPECT_EQ(report.eventStatus, "failed");
      EXPECT_EQ(report.malwareFamily, kFamily);
    }
    EXPECT_FALSE(remediation->needsRemediation());
  }
  // To kill(2), 0 means the caller's process group and -1 every process it may signal, so neither
  // may pass as the pid of one target. Pid 1 is the system's first process.
  EXPECT_TRUE(isProtectedFromKill(1));
  EXPECT_TRUE(isProtectedFromKill(0));
  EXPECT_TRUE(isProtectedFromKill(-1));
}

class OndravelRemediationTest : public ::testing::Test {
 protected:
  // Writes body as a shell script into the temporary tree and returns its path. The mode is set
  // afterwards because a script must be executable to be started by its path.
  std::string tool(const std::string& name, const std::string& body) {
    const std::string path = tree_.file(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  valdrin::testing::TemporaryTree tree_;
};

// Only the exit status counts; the record is a file-action record alone.
TEST_F(OndravelRemediationTest, RecordsTheToolsExitStatus) {
  const std::string calls = tree_.path("calls");
  struct Case {
    const char* name;
    std::string path;
    const char* status;
  };
  // Only the first script writes to calls, one line per start with the arguments it got; its
  // stderr noise must not turn exit 0 into a failure. The absent path covers a tool that cannot be
  // started, which ends like exit 1.
  const std::vector<Case> cases{
      {"exit 0", tool("ok", "echo \"$@\" >> '" + calls + "'; echo noise >&2; exit 0"), "Action"},
      {"exit 1", tool("refuses", "exit 1"), "Action failed"},
      {"missing", tree_.path("absent"), "Action failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleCapture capture;
    auto remediation = std::make_shared<OndravelRemediation>(kFamily, c.path);
    EXPECT_TRUE(remediation->needsRemediation());
    EXPECT_THAT(capture.run({remediation}), IsEmpty());
    EXPECT_THAT(capture.fileActions(), ElementsAre(Pair("SecAssessment subsystem", c.status)));
    // Cleared after a failure as well, so a tool that refuses or is missing is not tried again
    // through this object.
    EXPECT_FALSE(remediation->needsRemediation());
  }
  // The script appends, so a second start would show as a second line; the exact match proves one
  // start with the expected argument.
  std::ifstream in(calls);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "--master-enable\n");
}

}  // namespace
}  // namespace valdrin::engine
