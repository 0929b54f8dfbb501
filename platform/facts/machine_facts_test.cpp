// Runs inside a Vorne sandbox (add_vorne_test), once per machine kind: the
// expected version and console user come from the sandbox options given in
// CMakeLists.txt, through compile definitions.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/facts/facts_error.h"
#include "platform/facts/os_version.h"
#include "platform/facts/vorne_machine.h"

#ifndef EXPECTED_VORNE_VERSION
#error "EXPECTED_VORNE_VERSION: the version the sandbox writes, or \"\" for a machine without version file"
#endif
#ifndef EXPECTED_CONSOLE_USER
#error "EXPECTED_CONSOLE_USER: the console user the sandbox records, or \"\" for none"
#endif

namespace {

const std::string kExpectedVersion = EXPECTED_VORNE_VERSION;
const std::string kExpectedConsoleUser = EXPECTED_CONSOLE_USER;

}  // namespace

TEST(MachineFacts, VersionFromTheVersionFile) {
  // Without a version file the three calls answer differently: false, no value, and an exception.
  if (kExpectedVersion.empty()) {
    EXPECT_FALSE(vorne::isVorneMachine());
    EXPECT_EQ(vorne::readOSVersion(), std::nullopt);
    EXPECT_THROW(vorne::currentOSVersion(), vorne::FactsError);
    return;
  }
  ASSERT_TRUE(vorne::isVorneMachine());
  const auto version = vorne::currentOSVersion();
  EXPECT_EQ(version, vorne::OSVersion::parse(kExpectedVersion));
  // OSVersion{11} leaves minor and patch at 0, so the accepted range runs from 11.0 up to but not
  // including 15.0; 14.6.1 passes.
  EXPECT_GE(version, (vorne::OSVersion{11}));
  EXPECT_LT(version, (vorne::OSVersion{15}));
}

TEST(MachineFacts, ProgramsThatChangeTheSystemRefuseOtherMachines) {
  if (kExpectedVersion.empty()) {
    // The statement runs in a child process, so the exit ends only that child. The text is matched
    // as a pattern against what the child wrote to standard error.
    EXPECT_EXIT(vorne::requireVorneMachine("valdrin-test"), testing::ExitedWithCode(vorne::kNotVorneMachineExitStatus),
                "valdrin-test: refusing to run: this is not a Vorne machine");
  } else {
    vorne::requireVorneMachine("valdrin-test");  // returns
  }
}

TEST(MachineFacts, HomesComeFromThePasswordDatabase) {
  // A misleading environment must not matter.
  setenv("HOME", "/tmp/elsewhere", 1);
  EXPECT_EQ(vorne::homeFolderOf("root"), "/var/root");
  // Holds only when the test process itself runs with effective user id 0.
  EXPECT_EQ(vorne::currentUserName(), "root");
  const auto root = vorne::userWithID(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->home, "/var/root");
  EXPECT_EQ(vorne::userNamed("nosuchuser"), std::nullopt);
  // An empty name is answered by userNamed before the database is asked, and homeFolderOf passes
  // that on as no home.
  EXPECT_EQ(vorne::homeFolderOf(""), std::nullopt);
  EXPECT_EQ(vorne::userWithID(4242), std::nullopt);

  // The machine's accounts: root, the system's own and its user.
  std::map<std::string, uid_t> accounts;
  for (const auto& account : vorne::allUserAccounts()) accounts[account.name] = account.uid;
  EXPECT_EQ(accounts["root"], 0u);
  EXPECT_TRUE(accounts.contains("nobody"));
  // The macro is a string literal, so this looks at its first character, which is the terminating
  // zero when no console user is expected.
  if (*EXPECTED_CONSOLE_USER) {
    EXPECT_EQ(accounts[EXPECTED_CONSOLE_USER], 501u);
  }
}

TEST(MachineFacts, ConsoleUser) {
  const auto console = vorne::consoleUserName();
  if (kExpectedConsoleUser.empty()) {
    EXPECT_EQ(console, std::nullopt);
    return;
  }
  // Must stop the test on a mismatch, because the lookup below dereferences the name.
  ASSERT_EQ(console, kExpectedConsoleUser);
  const auto account = vorne::userNamed(*console);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->uid, 501u);
  EXPECT_EQ(account->home, "/Users/" + kExpectedConsoleUser);
  EXPECT_EQ(vorne::userWithID(501)->name, kExpectedConsoleUser);
}

TEST(MachineFacts, CurrentUserFollowsTheEffectiveUserID) {
  // Become the console user (or daemon on a machine without one) in a child.
  const uid_t uid = kExpectedConsoleUser.empty() ? 1 : 501;
  // Once root has switched to another user with setuid it cannot switch back, so the change
  // happens in a child and the remaining tests keep their rights.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: after setuid has given up root, setgid to another group would be
    // refused. Status 2 marks a failed switch, as distinct from 1 for a wrong name.
    if (setgid(20) != 0 || setuid(uid) != 0) _exit(2);
    // _exit ends the child without running the exit handlers or flushing the output buffers it
    // inherited from the test process.
    _exit(vorne::currentUserName() == (kExpectedConsoleUser.empty() ? "daemon" : kExpectedConsoleUser) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is ruled
  // out first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
