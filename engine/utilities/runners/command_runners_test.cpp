// The engine's runners over small shell tools written into a temporary folder.

#include "engine/utilities/runners/command_runners.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/utilities/runners/cp_error_code.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// The domain and key that errors() filters the captured records by.
constexpr const char* kErrors = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Pins the numeric codes to the declaration order of the enum: the array lists the cases in that
// order, so the index of each is also the code it must have. Moving or inserting a case in the
// header shifts the codes after it and fails here.
TEST(CPErrorCode, RawOrderEqualityHashingAndText) {
  const CPErrorCode::Case cases[] = {
      CPErrorCode::badPlistOutput,       CPErrorCode::unexpectedItems,
      CPErrorCode::identifierNotFound,   CPErrorCode::failedToReadPayload,
      CPErrorCode::unexpectedPType,      CPErrorCode::failedToGetDate,
      CPErrorCode::identifierConversionFailed, CPErrorCode::nameConversionFailed,
      CPErrorCode::profilesBinNotFound,  CPErrorCode::failedToReceiveProfileList,
  };
  // Inserting needs both the std::hash specialisation and operator==; a size of ten at the end
  // shows that no two cases compare equal.
  std::unordered_set<CPErrorCode> distinct;
  for (int raw = 0; raw < 10; ++raw) {
    const CPErrorCode error(cases[raw]);
    EXPECT_EQ(error.code(), raw);
    EXPECT_EQ(error.domain(), "ZNKCore.CPErrorCode");
    EXPECT_EQ(error, CPErrorCode(cases[raw]));
    EXPECT_EQ(std::hash<CPErrorCode>()(error), std::hash<CPErrorCode>()(CPErrorCode(cases[raw])));
    distinct.insert(error);
  }
  EXPECT_EQ(distinct.size(), 10u);
  EXPECT_EQ(CPErrorCode(CPErrorCode::profilesBinNotFound).text(), "profilesBinNotFound");
  EXPECT_FALSE(CPErrorCode(CPErrorCode::badPlistOutput) == CPErrorCode(CPErrorCode::unexpectedItems));
}

// A new fixture is built for each test, so every test starts with no captured records and its own
// folder. The scripts put there are real executables, which exercises the launch itself and not a
// substitute.
class Runners : public ::testing::Test {
 protected:
  // An executable shell script in the temporary folder.
  std::string tool(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    // The first line lets the kernel start the script directly, which matters because the runners
    // put no shell in between. The mode is set explicitly afterwards: 0755 can be launched, while
    // 0644 gives a file that exists and still cannot be started.
    const std::string path = tree_.file(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The values pile up over the whole test, so a loop over cases has to compare against everything
  // logged so far.
  Lines errors() const { return tracer_.values(kErrors, kErrorKey); }

  vorne::messagetracer::testing::CapturedRecords tracer_;
  valdrin::testing::TemporaryTree tree_;
};

// Neither exit status 3 nor death by signal 9 changes the answer, since ProcessOutput carries no
// status. The doubled backslashes leave the escapes for the script's printf to expand: \377
// becomes the byte 0xFF, which cannot occur in UTF-8 and must come through untouched.
TEST_F(Runners, RunProcessAnswersTheBytesOfEachStreamWhateverTheStatus) {
  const struct {
    const char* body;
    std::string output;
    std::string error;
  } cases[] = {
      {"exit 1", "", ""},
      {"printf 'out\\n'; printf 'err' >&2; exit 3", "out\n", "err"},
      {"printf 'a\\377b'", "a\377b", ""},  // not UTF-8: the bytes as they are
      {"printf x; kill -9 $$", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = FileSystemUtils::runProcess(tool("tool", c.body), {});
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, c.error);
  }
  // A tool that started and then failed is not a launch failure, so nothing is logged.
  EXPECT_THAT(errors(), IsEmpty());
}

// A mebibyte is far more than a pipe holds by default, and the tool writes all of one stream
// before the other. A runner that read standard output to its end first would wait forever, as the
// tool would be stuck on a full standard error. The final "10000" is the script's own count of its
// arguments.
TEST_F(Runners, RunProcessKeepsAMebibyteOfEachStreamAndManyArguments) {
  const std::string path = tool("big", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; echo $# >&2");
  const std::vector<std::string> arguments(10000, "argument");
  const auto result = FileSystemUtils::runProcess(path, arguments);
  EXPECT_EQ(result.standardOutput, std::string(1048576, '\0'));
  EXPECT_EQ(result.standardError, std::string(1048576, '\0') + "10000\n");
}

TEST_F(Runners, RunProcessStopsWaitingWhenTheToolHasExited) {
  // A child the tool leaves behind holds standard error open.
  const auto result = FileSystemUtils::runProcess(tool("bg", "sleep 30 & echo done"), {});
  // The sleep inherits the write ends, so end of file comes only some 30 seconds after the shell
  // has gone; the output is already complete when the shell exits.
  EXPECT_EQ(result.standardOutput, "done\n");
}

// A path where nothing exists is refused before any launch and leaves no line. A file without
// execute permission and a folder both pass the existence test, so the launch is what fails, and
// that adds one line before the same error is thrown.
TEST_F(Runners, RunProcessTreatsAMissingOrUnlaunchableToolAsMissing) {
  const std::string notExecutable = tool("data", "echo ran", 0644);
  const struct {
    std::string path;
    bool logged;  // a launch was tried
  } cases[] = {
      {tree_.path("missing"), false},
      {"", false},
      {notExecutable, true},
      {tree_.root(), true},  // a folder
  };
  // Grows with the cases. Comparing the full list after each one also proves that the unlogged
  // cases add nothing.
  Lines expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      FileSystemUtils::runProcess(c.path, {});
      ADD_FAILURE() << "no error";
    } catch (const CPErrorCode& error) {
      EXPECT_EQ(error.errorCase(), CPErrorCode::profilesBinNotFound);
    }
    if (c.logged) expected.push_back("Unable to launch process: " + c.path + " [Error: NSPOSIXErrorDomain]");
    EXPECT_EQ(errors(), expected);
  }
}

// A text with n line feeds gives n + 1 pieces: "e\n\n" has two and becomes "e", "", "". An invalid
// byte in one stream empties both lists and sets the status to -1, even though that tool exited
// with 0. The bytes \303\251 are the UTF-8 form of U+00E9.
TEST_F(Runners, RunProcessForLinesSplitsAtEveryLineFeed) {
  const struct {
    const char* body;
    Lines output;
    Lines error;
    int status;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", {"one", "two", ""}, {""}, 0},
      {"printf 'no newline'; printf 'e\\n\\n' >&2", {"no newline"}, {"e", "", ""}, 0},
      {"exit 4", {""}, {""}, 4},
      {"printf 'good\\n'; printf '\\377' >&2", {}, {}, -1},  // either stream not UTF-8: nothing
      {"printf '\\303\\251\\n'", {"\u00e9", ""}, {""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The kernel passes "-x" after the script's path, so it reaches the script as its first
    // argument and is not taken as an option of the shell.
    const auto result = FileSystemUtils::runProcessForLines(tool("tool", c.body), {"-x"});
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, c.error);
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_THAT(errors(), IsEmpty());
}

// There is no existence test in this runner, so even a missing tool gets as far as the launch. The
// launch takes "~" literally, and the logged path shows it unexpanded.
TEST_F(Runners, RunProcessForLinesOfAToolThatCannotStartIsTwoEmptyListsAndOneLine) {
  const auto result = FileSystemUtils::runProcessForLines("~/x", {});
  EXPECT_THAT(result.standardOutput, IsEmpty());
  EXPECT_THAT(result.standardError, IsEmpty());
  EXPECT_EQ(result.status, -1);
  EXPECT_THAT(errors(), ElementsAre("Unable to launch process: ~/x [Error: NSPOSIXErrorDomain]"));
}

// A hanging tool is killed at the time limit and answered as one that could
// not start, with one line saying so; the run goes on.
TEST_F(Runners, AToolStillRunningAtTheTimeLimitIsKilledAndAnsweredAsNotStarted) {
  // The limit is one variable for the whole process. It is put back below, or the tests that run
  // later would have only 300 ms for their tools. The checks in between are EXPECT and not ASSERT,
  // so a failing one does not skip that step.
  const auto before = FileSystemUtils::setToolTimeLimitForTesting(std::chrono::milliseconds(300));
  // With exec the sleep takes over the shell's process, so killing the launched process ends the
  // sleep too. The echo comes first to show that output written before the kill is dropped and not
  // handed on as if it were whole.
  const std::string hanging = tool("hang", "echo partial; exec sleep 600");
  EXPECT_EQ(FileSystemUtils::runProcess(hanging, {}).standardOutput, "");
  const auto lines = FileSystemUtils::runProcessForLines(hanging, {});
  EXPECT_THAT(lines.standardOutput, IsEmpty());
  EXPECT_EQ(lines.status, -1);
  const auto inCLocale = FileSystemUtils::runProcessInCLocale(hanging, {});
  EXPECT_THAT(inCLocale.standardOutput, IsEmpty());
  EXPECT_EQ(inCLocale.status, -1);
  FileSystemUtils::setToolTimeLimitForTesting(before);
  // The three runners share the same capture step, so each leaves an identical line.
  const std::string line = "Process timed out: " + hanging + " was still running after 300 ms and was killed";
  EXPECT_THAT(errors(), ElementsAre(line, line, line));
}

// The extra variable is set in this process, where a child would normally inherit it; its absence
// from the output shows that the environment is replaced and not added to.
TEST_F(Runners, RunProcessInCLocaleGivesExactlyTheThreeVariables) {
  ::setenv("VALDRIN_SHOULD_NOT_LEAK", "1", 1);
  auto result = FileSystemUtils::runProcessInCLocale("/usr/bin/env", {});
  // The order in which env prints is not part of the contract, so the lines are sorted. The empty
  // piece after the last line feed then comes first.
  std::sort(result.standardOutput.begin(), result.standardOutput.end());
  EXPECT_EQ(result.standardOutput, (Lines{"", "LANG=", "LC_ALL=", "LC_CTYPE=C"}));
  EXPECT_EQ(result.standardError, Lines{""});
  EXPECT_EQ(result.status, 0);
}

// Here each stream is judged alone: the invalid one becomes a single empty line, while the other
// and the real status survive. In runProcessForLines the same bytes would empty both and give -1.
// A tool ended by signal 9 reports 9.
TEST_F(Runners, RunProcessInCLocaleAnswersLinesAndStatus) {
  const struct {
    const char* body;
    Lines output;
    Lines error;
    std::int32_t status;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", {"out", ""}, {"err", ""}, 3},
      {"printf 'a\\377'; echo fine >&2", {""}, {"fine", ""}, 0},  // only the stream that is not UTF-8 is dropped
      {"echo x; kill -9 $$", {"x", ""}, {""}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = FileSystemUtils::runProcessInCLocale(tool("tool", c.body), {});
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, c.error);
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_THAT(errors(), IsEmpty());
}

// Both failures give the same empty result and differ only in the log. "~/bin/tool" fails the stat
// because nothing expands the tilde; the 0644 file passes it and fails at the launch.
TEST_F(Runners, RunProcessInCLocaleTakesThePathAsGiven) {
  const auto missing = FileSystemUtils::runProcessInCLocale("~/bin/tool", {});
  EXPECT_THAT(missing.standardOutput, IsEmpty());
  EXPECT_EQ(missing.status, -1);
  const std::string notExecutable = tool("data", "echo ran", 0644);
  const auto unlaunchable = FileSystemUtils::runProcessInCLocale(notExecutable, {});
  EXPECT_THAT(unlaunchable.standardError, IsEmpty());
  EXPECT_EQ(unlaunchable.status, -1);
  EXPECT_THAT(errors(), ElementsAre("No such file or directory ~/bin/tool",
                                    "Unable to launch process: " + notExecutable + " [Error: NSPOSIXErrorDomain]"));
}

}  // namespace
}  // namespace valdrin::engine
