/*
 * Runs real programs such as /bin/sh and /usr/bin/env through runCommand and launchCapturingOutput
 * and checks what comes back. runCommand gives output and error as lists of lines, and a status
 * that is an exit code, a signal number, or -1 when nothing could be launched. Beyond plain
 * results, the tests cover what surrounds a command: the inherited environment and signals,
 * background children that keep the pipes open, and the limits on size and time. Tests that need
 * files work in a fresh mkdtemp folder and remove it at the end.
 */
#include "framework/runtime/utilities/run_command.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace valdrin {
namespace {

using Lines = std::vector<std::string>;

TEST(RunCommand, OutputErrorAndStatus) {
  // In the last case \377 is the byte 0xFF, which UTF-8 never contains, so it must arrive as
  // U+FFFD (EF BF BD). The expected literal is split before "b" because the hex escape would
  // otherwise take the b as one more digit.
  const struct {
    const char* script;
    Lines output;
    Lines error;
    std::int32_t status;
  } cases[] = {
      {"echo one; echo two", {"one", "two", ""}, {""}, 0},  // trailing line feed: empty last line
      {"printf 'no newline'", {"no newline"}, {""}, 0},
      {"true", {""}, {""}, 0},
      {"echo out; echo err >&2; exit 3", {"out", ""}, {"err", ""}, 3},
      {"exit 255", {""}, {""}, 255},
      {"kill -9 $$", {""}, {""}, 9},  // ended by a signal: its number
      {"printf 'a\\377b'", {"a\xEF\xBF\xBD" "b"}, {""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const CommandResult result = runCommand("/bin/sh", {"-c", c.script});
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(RunCommand, ArgumentsGoUninterpreted) {
  // A shell would expand $HOME and end the command at the semicolon; both come back literally only
  // if the program is started directly.
  const CommandResult result = runCommand("/bin/echo", {"$HOME", "; rm -rf /", "a b"});
  EXPECT_EQ(result.output, (Lines{"$HOME ; rm -rf / a b", ""}));
}

TEST(RunCommand, EnvironmentIsExactlyTheLocaleSettings) {
  ::setenv("VALDRIN_SHOULD_NOT_LEAK", "1", 1);
  CommandResult result = runCommand("/usr/bin/env", {});
  // env prints in no promised order. After sorting, the empty last line comes first, and "LC_ALL"
  // precedes "LC_CTYPE".
  std::sort(result.output.begin(), result.output.end());
  EXPECT_EQ(result.output, (Lines{"", "LANG=", "LC_ALL=", "LC_CTYPE=C"}));
  EXPECT_EQ(result.status, 0);
}

TEST(RunCommand, MissingOrUnlaunchableExecutableGivesMinusOne) {
  char pattern[] = "/tmp/run-command-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string notExecutable = std::string(pattern) + "/data";
  // The content would run as a script, so only the missing execute bits can make the launch fail.
  std::ofstream(notExecutable) << "#!/bin/sh\necho ran\n";
  ::chmod(notExecutable.c_str(), 0644);
  const std::string marker = std::string(pattern) + "/marker";

  for (const std::string& path : {std::string(pattern) + "/missing", notExecutable}) {
    // If a failed launch went on to run its arguments as a command, touch would create the marker
    // checked below.
    const CommandResult result = runCommand(path, {"touch", marker});
    // A failed launch gives no lines at all, unlike a silent command, which gives one empty line.
    EXPECT_TRUE(result.output.empty()) << path;
    EXPECT_TRUE(result.error.empty()) << path;
    EXPECT_EQ(result.status, -1) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(pattern);
}

TEST(RunCommand, BlockedAndIgnoredSignalsOfTheCallerAreNotInherited) {
  // Blocked and ignored signals survive exec. If the block were inherited, the shell's own SIGTERM
  // would stay pending, and it would sleep its five seconds and end with 0 instead.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  const CommandResult result = runCommand("/bin/sh", {"-c", "kill -TERM $$; sleep 5"});
  ::signal(SIGPIPE, oldPipe);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(result.status, SIGTERM);
}

TEST(RunCommand, ABackgroundProcessHoldingThePipesDoesNotKeepTheCallerWaiting) {
  // The shell exits at once; its background sleep keeps both pipes open.
  const CommandResult result =
      runCommand("/bin/sh", {"-c", "sleep 600 & echo $!; echo started >&2"});
  // Two lines are the process number and the empty last line; the test stops here otherwise, since
  // the number is needed to end the sleep.
  ASSERT_EQ(result.output.size(), 2u);
  EXPECT_EQ(result.error, (Lines{"started", ""}));
  EXPECT_EQ(result.status, 0);
  ::kill(std::stoi(result.output[0]), SIGKILL);
}

TEST(RunCommand, BackgroundProcessesThatNeverStopWritingDoNotKeepTheCallerReading) {
  char pattern[] = "/tmp/run-command-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // sh -c hands the first argument after the script to it as "$0", so the path never becomes part
  // of the script text.
  const std::string pids = std::string(pattern) + "/pids";
  // The shell exits soon; the writers it left behind keep both pipes full.
  const CommandResult result = runCommand(
      "/bin/sh", {"-c", "yes & echo $! > \"$0\"; yes >&2 & echo $! >> \"$0\"; sleep 0.2; exit 4", pids}, 4096);
  EXPECT_EQ(result.status, 4);
  // yes writes "y" and a line feed, two bytes a line, so 4096 bytes hold 2048 lines, plus the
  // empty last one.
  EXPECT_LE(result.output.size(), 2049u);
  EXPECT_LE(result.error.size(), 2049u);
  // With the pipes closed they end by themselves; make sure of it.
  std::ifstream list(pids);
  for (pid_t pid; list >> pid;) ::kill(pid, SIGKILL);
  std::filesystem::remove_all(pattern);
}

TEST(RunCommand, OutputIsBoundedAndTheCommandStillRunsToItsEnd) {
  const CommandResult result =
      runCommand("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' 'y'; echo done >&2"}, 1000);
  // The kept bytes hold no line feed, hence a single line. The rest must still be drained: with a
  // full, unread pipe tr would block and the shell would never reach its echo.
  ASSERT_EQ(result.output.size(), 1u);
  EXPECT_EQ(result.output[0], std::string(1000, 'y'));
  EXPECT_EQ(result.error, (Lines{"done", ""}));
  EXPECT_EQ(result.status, 0);
}

// A command still running at the time limit is killed, whether it keeps its
// pipes open, closed them, or ends within the limit (then it is not touched).
TEST(LaunchCapturingOutput, ACommandStillRunningAtTheTimeLimitIsKilled) {
  // exec makes the sleep the launched process itself, so the kill reaches it directly. The second
  // script closes both pipes first, so end of file comes at once and the limit has to cover the
  // wait for the exit too.
  const struct {
    const char* script;
    bool timesOut;
    std::int32_t status;
    const char* output;
  } cases[] = {
      {"echo before; exec sleep 600", true, SIGKILL, "before\n"},
      {"exec >&- 2>&-; exec sleep 600", true, SIGKILL, ""},
      {"echo quick; exit 3", false, 3, "quick\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    VDLaunchProcess command("/bin/sh");
    command.arguments = {"-c", c.script};
    const auto captured = launchCapturingOutput(command, kCommandOutputLimit, std::chrono::milliseconds(300));
    EXPECT_EQ(captured.timedOut, c.timesOut);
    EXPECT_EQ(captured.status, c.status);
    // Here the output is one string, not lines, and what was written before the kill is kept.
    EXPECT_EQ(captured.output, c.output);
  }
}

TEST(RunCommand, LargeOutputBelowTheLimitArrivesWhole) {
  const CommandResult result = runCommand("/bin/sh", {"-c", "seq 1 200000"});
  // 200000 numbers and the empty last line, about 1.3 million bytes: far more than a pipe holds,
  // so they must be read while seq is still writing.
  ASSERT_EQ(result.output.size(), 200001u);
  EXPECT_EQ(result.output.front(), "1");
  EXPECT_EQ(result.output[199999], "200000");
}

}  // namespace
}  // namespace valdrin
