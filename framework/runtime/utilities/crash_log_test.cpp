/*
 * Checks the crash annotation inside child processes, because the text lasts as long as its
 * process and one case ends in an abort. The parent judges a child by its signal or exit code and
 * by the crash file it leaves.
 */
#include "framework/runtime/utilities/crash_log.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/crashreporter/crash_reporter.h"

namespace valdrin {
namespace {

TEST(CrashLog, AChildThatAppendsAAndBThenAbortsLeavesThemInItsCrashFile) {
  char pattern[] = "/tmp/crash-log-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  EXPECT_EXIT(
      {
        vorne::crashreporter::setCrashDirectoryForTesting(directory);
        appendCrashLogMessage("A");
        appendCrashLogMessage("B");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");

  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    EXPECT_EQ(entry.path().extension(), ".crash");
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    contents.push_back(text.str());
  }
  // Comparing the whole list also proves that exactly one file was written. Each append puts its
  // newline first, so the text begins with one.
  EXPECT_EQ(contents, std::vector<std::string>{"\nA\nB"});
  std::filesystem::remove_all(directory);
}

TEST(CrashLog, TheRecordHoldsTheWholeGrowingText) {
  // The child answers through its exit code, since a failed expectation inside it would not count
  // in the parent.
  EXPECT_EXIT(
      {
        appendCrashLogMessage("Pipeline ID: 1");
        appendCrashLogMessage("Could not initialize libYARA: 2");
        const bool same = std::string(VorneCrashReporter_GetInfo()->message) ==
                          "\nPipeline ID: 1\nCould not initialize libYARA: 2";
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace valdrin
