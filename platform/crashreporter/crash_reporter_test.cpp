#include "platform/crashreporter/crash_reporter.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Killed by `signal`, or, when a sanitizer's handler was in place before ours
// and took the signal over, ended by that handler with a failure status.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHandlesFaults = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerHandlesFaults = true;
#else
constexpr bool kSanitizerHandlesFaults = false;
#endif
#else
constexpr bool kSanitizerHandlesFaults = false;
#endif

std::function<bool(int)> endedBy(int signal) {
  return [signal](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == signal;
    return kSanitizerHandlesFaults && WIFEXITED(status) && WEXITSTATUS(status) != 0;
  };
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crashreporter-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The crash files in the folder (a crashed child leaves exactly one).
  std::vector<std::string> crashFileContents() const {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      contents.push_back(text.str());
    }
    return contents;
  }

  std::string directory_;
};

TEST_F(CrashReporterTest, RecordHoldsAPrivateCopyOfTheLatestMessage) {
  const VorneCrashInfo* record = VorneCrashReporter_GetInfo();
  EXPECT_EQ(record->version, 5u);
  std::string text = "first";
  const char* copy = CrashReporter_SetMessage(text.c_str());
  text = "changed";
  EXPECT_NE(copy, text.c_str());
  EXPECT_STREQ(record->message, "first");
  EXPECT_EQ(record->message, copy);
  CrashReporter_SetMessage("second");
  EXPECT_STREQ(record->message, "second");
  for (const auto unused : record->unused) EXPECT_EQ(unused, 0u);
  CrashReporter_SetMessage(nullptr);
  EXPECT_EQ(record->message, nullptr);
}

// A handler that took the message pointer just before a new message was set
// still reads the text it took: the copy is not freed under it (a sanitizer
// build reports the use after free this guards against).
TEST_F(CrashReporterTest, AMessageAHandlerMayBeReadingIsNotFreedUnderIt) {
  const char* taken = nullptr;
  {
    vorne::crashreporter::internal::HandlerReadingForTesting handler;
    taken = CrashReporter_SetMessage("taken by the handler");
    CrashReporter_SetMessage("newer");
    CrashReporter_SetMessage("newest");
    EXPECT_STREQ(taken, "taken by the handler");
    EXPECT_STREQ(VorneCrashReporter_GetInfo()->message, "newest");
  }
  // With no handler reading, the next message frees the kept copies.
  CrashReporter_SetMessage("after the handler");
  EXPECT_STREQ(VorneCrashReporter_GetInfo()->message, "after the handler");
}

// A thread that keeps setting messages while another thread crashes: the crash
// file holds one whole message.
TEST_F(CrashReporterTest, ACrashWhileAnotherThreadSetsMessagesWritesOneWholeMessage) {
  EXPECT_EXIT(
      {
        vorne::crashreporter::setCrashDirectoryForTesting(directory_);
        CrashReporter_SetMessage("message 0");
        std::atomic<int> set{0};
        std::thread setter([&set] {
          for (int i = 1;; ++i) {
            CrashReporter_SetMessage(("message " + std::to_string(i) + std::string(200, '.')).c_str());
            set.store(i);
          }
        });
        while (set.load() < 2000) std::this_thread::yield();
        std::abort();
      },
      endedBy(SIGABRT), "");
  const auto contents = crashFileContents();
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_THAT(contents[0], ::testing::MatchesRegex(R"(message [0-9]+\.{200})"));
}

TEST_F(CrashReporterTest, FatalSignalsWriteTheMessageThenEndTheProcessAsBefore) {
  const struct {
    int signal;
    void (*crash)();
  } cases[] = {
      {SIGABRT, [] { std::abort(); }},
      {SIGSEGV, [] { ::raise(SIGSEGV); }},
      {SIGBUS, [] { ::raise(SIGBUS); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directory(directory_);
    EXPECT_EXIT(
        {
          vorne::crashreporter::setCrashDirectoryForTesting(directory_);
          CrashReporter_SetMessage("\nPipeline ID: 1234");
          c.crash();
        },
        endedBy(c.signal), "");
    EXPECT_EQ(crashFileContents(), std::vector<std::string>{"\nPipeline ID: 1234"});
  }
}

TEST_F(CrashReporterTest, AnExistingFileOrSymlinkAtTheCrashPathIsNeverWrittenThrough) {
  const std::string victim = directory_ + "/victim";
  std::ofstream(victim) << "keep";
  EXPECT_EXIT(
      {
        vorne::crashreporter::setCrashDirectoryForTesting(directory_);
        std::filesystem::create_symlink(victim, vorne::crashreporter::crashFilePath());
        CrashReporter_SetMessage("secret");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::ifstream file(victim);
  std::string text;
  file >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(CrashReporterTest, NoMessageMeansNoCrashFile) {
  EXPECT_EXIT(
      {
        vorne::crashreporter::setCrashDirectoryForTesting(directory_);
        CrashReporter_SetMessage("x");
        CrashReporter_SetMessage(nullptr);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(crashFileContents().empty());
}

}  // namespace
