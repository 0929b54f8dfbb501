#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/log/reader.h"
#include "platform/log/testing.h"

namespace vorne::log {
namespace {

using testing::CapturedLog;

TEST(Log, EntriesReadBackWithTheirFieldsAndRedaction) {
  CapturedLog capture;
  const Log service("com.orvel.ValdrinFramework", "ValdrinPluginService");
  const Log runner("com.orvel.ValdrinFramework", "Runner");
  service.write(Type::Default, "public default");
  service.write(Type::Debug, "secret path /Users/ann", Privacy::Private);
  runner.write(Type::Info, "info line");
  runner.write(Type::Error, "error line");
  service.write(Type::Fault, "fault line", Privacy::Private);

  const auto redacted = capture.entries();
  ASSERT_EQ(redacted.size(), 5u);
  struct Expected {
    const char* category;
    Type type;
    Privacy privacy;
    const char* redactedMessage;
    const char* privateMessage;
  };
  const Expected expected[] = {
      {"ValdrinPluginService", Type::Default, Privacy::Public, "public default", "public default"},
      {"ValdrinPluginService", Type::Debug, Privacy::Private, "<private>", "secret path /Users/ann"},
      {"Runner", Type::Info, Privacy::Public, "info line", "info line"},
      {"Runner", Type::Error, Privacy::Public, "error line", "error line"},
      {"ValdrinPluginService", Type::Fault, Privacy::Private, "<private>", "fault line"},
  };
  const auto revealed = capture.entries({.includePrivate = true});
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(redacted[i].subsystem, "com.orvel.ValdrinFramework");
    EXPECT_EQ(redacted[i].category, expected[i].category);
    EXPECT_EQ(redacted[i].type, expected[i].type);
    EXPECT_EQ(redacted[i].privacy, expected[i].privacy);
    EXPECT_EQ(redacted[i].message, expected[i].redactedMessage);
    EXPECT_EQ(revealed[i].message, expected[i].privateMessage);
    EXPECT_EQ(redacted[i].pid, ::getpid());
    EXPECT_EQ(redacted[i].process, program_invocation_short_name);
    EXPECT_FALSE(redacted[i].signpost);
  }
  EXPECT_THAT(redacted[0].time, ::testing::MatchesRegex(R"(....-..-..T..:..:..\.......Z)"));
}

TEST(Log, ReaderFiltersBySubsystemAndCategory) {
  CapturedLog capture;
  Log("a", "x").write(Type::Default, "ax");
  Log("a", "y").write(Type::Default, "ay");
  Log("b", "x").write(Type::Default, "bx");
  EXPECT_THAT(capture.messages({.subsystem = "a"}), ::testing::ElementsAre("ax", "ay"));
  EXPECT_THAT(capture.messages({.category = "x"}), ::testing::ElementsAre("ax", "bx"));
  EXPECT_THAT(capture.messages({.subsystem = "a", .category = "x"}), ::testing::ElementsAre("ax"));
}

TEST(Log, MessagesAreDataNeverFormats) {
  CapturedLog capture;
  const std::string tricky = "%s %{public}s %n %d \"quoted\" \\ line\nbreak \x1b[31m";
  Log("s", "c").write(Type::Info, tricky);
  const auto result = readEntries(capture.path());
  EXPECT_EQ(result.malformedLines, 0u);  // the line break stays inside the one JSON line
  const auto& entries = result.entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, tricky);
  EXPECT_THAT(formatEntry(entries[0]), ::testing::EndsWith(R"("quoted" \\ line\nbreak \x1b[31m)"));
}

TEST(Log, SignpostsCarryNameIdAndMessage) {
  CapturedLog capture;
  const Log log("s", "c");
  log.signpost(SignpostKind::Begin, "Plugin_Total_Runtime", kExclusiveSignpostId, "enableTelemetry=YES");
  log.signpost(SignpostKind::End, "Plugin_Total_Runtime", 7);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].signpost, SignpostKind::Begin);
  EXPECT_EQ(entries[0].signpostName, "Plugin_Total_Runtime");
  EXPECT_EQ(entries[0].signpostId, kExclusiveSignpostId);
  EXPECT_EQ(entries[0].message, "enableTelemetry=YES");
  EXPECT_EQ(entries[0].type, Type::Default);
  EXPECT_EQ(entries[1].signpost, SignpostKind::End);
  EXPECT_EQ(entries[1].signpostId, 7u);
  EXPECT_EQ(entries[1].message, "");
  EXPECT_THAT(formatEntry(entries[0]),
              ::testing::EndsWith("[s:c] signpost begin Plugin_Total_Runtime id=18446744073709551614: enableTelemetry=YES"));
}

TEST(Log, FailedWritesLeaveTheCallerAndErrnoAlone) {
  setDestinationForTesting("/nonexistent-folder-for-vorne-log/system.log");
  errno = EACCES;
  Log("s", "c").write(Type::Error, "lost");
  EXPECT_EQ(errno, EACCES);
  setDestinationForTesting(std::string());
}

TEST(Log, TestProgramsDropEntriesOutsideACapture) {
  EXPECT_EQ(destination(), "");
  { CapturedLog capture; }
  EXPECT_EQ(destination(), "");
}

// A death-test child that re-runs the test makes a capture of its own and dies
// without removing it: it must lie in the folder this program removes at exit.
TEST(LogDeathTest, CapturesOfChildrenThatDieLieInTheProgramsFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* root = std::getenv("VORNE_LOG_CAPTURE_ROOT");
  ASSERT_NE(root, nullptr);
  CapturedLog own;
  EXPECT_EQ(own.path().rfind(std::string(root) + "/", 0), 0u) << own.path();
  const std::string note = std::string(root) + "/child-capture";  // the same name in the child
  EXPECT_EXIT(
      {
        CapturedLog child;
        std::ofstream(note) << child.path();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string childPath;
  std::getline(std::ifstream(note), childPath);
  EXPECT_EQ(childPath.rfind(std::string(root) + "/", 0), 0u) << childPath;
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(childPath).parent_path()));
}

TEST(Log, NeverFollowsALinkOrBlocksOnAFifoAtTheDestination) {
  CapturedLog capture;
  const std::string target = capture.path() + ".target";
  std::ofstream(target) << "untouched\n";
  ASSERT_EQ(::symlink(target.c_str(), capture.path().c_str()), 0);
  Log("s", "c").write(Type::Default, "must not land in the target");
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "untouched\n");
  ::unlink(target.c_str());
  ::unlink(capture.path().c_str());

  ASSERT_EQ(::mkfifo(capture.path().c_str(), 0600), 0);
  Log("s", "c").write(Type::Default, "no reader on the FIFO");  // returns instead of hanging
  EXPECT_THROW(readEntries(capture.path()), ReadError);
  ::unlink(capture.path().c_str());
}

TEST(Log, CreatesTheFileReadableByItsOwnerOnlyWhateverTheUmask) {
  CapturedLog capture;
  const mode_t previous = ::umask(0);
  Log("s", "c").write(Type::Default, "first");
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(capture.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // The segments hold the same text: their owner's alone.
  const std::string segments = capture.path() + ".segments";
  ASSERT_EQ(::stat(segments.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  for (const auto& item : std::filesystem::directory_iterator(segments)) {
    ASSERT_EQ(::stat(item.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

TEST(Log, ReaderReportsUnreadableFilesAndCountsForeignLines) {
  EXPECT_THROW(readEntries("/nonexistent-folder-for-vorne-log/system.log"), ReadError);
  EXPECT_THROW(readEntries("/"), ReadError);
  CapturedLog capture;
  Log("s", "c").write(Type::Default, "good");
  std::ofstream(capture.path(), std::ios::app) << "not json\n{\"time\":1}\n\n";
  Log("s", "c").write(Type::Default, "also good");
  const auto result = readEntries(capture.path());
  EXPECT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.malformedLines, 2u);
}

TEST(Log, MirrorsToStandardErrorWithPrivateTextRedacted) {
  CapturedLog capture;
  ::setenv(kMirrorVariable, "1", 1);
  ::testing::internal::CaptureStderr();
  Log("s", "c").write(Type::Error, "seen");
  Log("s", "c").write(Type::Error, "hidden", Privacy::Private);
  const std::string mirrored = ::testing::internal::GetCapturedStderr();
  ::unsetenv(kMirrorVariable);
  EXPECT_THAT(mirrored, ::testing::HasSubstr("<error> [s:c] seen\n"));
  EXPECT_THAT(mirrored, ::testing::HasSubstr("<error> [s:c] <private>\n"));
  EXPECT_THAT(mirrored, ::testing::Not(::testing::HasSubstr("hidden")));
  EXPECT_THAT(capture.messages({.includePrivate = true}), ::testing::ElementsAre("seen", "hidden"));
}

// Long messages make each line far larger than a pipe's atomic size, so any
// interleaving of two writers would show up as a broken line.
std::string longMessage(int writer, int index) {
  return "writer " + std::to_string(writer) + " line " + std::to_string(index) + " " +
         std::string(6000 + index % 97, static_cast<char>('a' + writer % 26));
}

void expectWholeLines(const CapturedLog& capture, int writers, int perWriter) {
  const auto result = readEntries(capture.path());
  EXPECT_EQ(result.malformedLines, 0u);
  ASSERT_EQ(result.entries.size(), static_cast<std::size_t>(writers * perWriter));
  std::vector<int> next(static_cast<std::size_t>(writers), 0);
  for (const auto& entry : result.entries) {
    const int writer = std::stoi(entry.category);
    const int index = next[static_cast<std::size_t>(writer)]++;
    ASSERT_EQ(entry.message, longMessage(writer, index));
  }
}

TEST(Log, ConcurrentThreadsWriteWholeLines) {
  CapturedLog capture;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const Log log("threads", std::to_string(t));
      for (int i = 0; i < kLines; ++i) log.write(Type::Info, longMessage(t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  expectWholeLines(capture, kThreads, kLines);
}

TEST(Log, TwoProcessesWriteWholeLines) {
  CapturedLog capture;
  constexpr int kLines = 500;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const int writer = child == 0 ? 1 : 0;
  const Log log("processes", std::to_string(writer));
  for (int i = 0; i < kLines; ++i) log.write(Type::Info, longMessage(writer, i));
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expectWholeLines(capture, 2, kLines);
  std::set<std::int64_t> pids;
  for (const auto& entry : capture.entries()) pids.insert(entry.pid);
  EXPECT_EQ(pids, (std::set<std::int64_t>{::getpid(), child}));
}

// Reads the little-endian index numbers a writer child reports through a pipe.
class IndexPipe {
 public:
  IndexPipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~IndexPipe() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void report(int index) const {
    if (::write(fds_[1], &index, sizeof index) != sizeof index) ::_exit(3);
  }
  void closeWriteEnd() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  // The next index, or -1 at the end of the stream.
  int next() const {
    int index = -1;
    return ::read(fds_[0], &index, sizeof index) == sizeof index ? index : -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Every entry a writer's call returned for is kept when the writer is killed
// right after: by itself right after a call returned, or by another process
// while it logs (past a full segment, whose lines its writer folds away).
TEST(Log, EntriesOfAKilledWriterAreAllReadBack) {
  struct Case {
    const char* name;
    bool killsItself;
    int entries;  // logged before the kill
  };
  const Case cases[] = {{"kills itself after the last call returned", true, 100},
                        {"killed by another process while it logs", false, 12000}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    CapturedLog capture;
    IndexPipe reported;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Log log("kill", "writer");
      for (int i = 0;; ++i) {
        log.write(Type::Info, "entry " + std::to_string(i));
        if (testCase.killsItself && i + 1 == testCase.entries) ::raise(SIGKILL);
        reported.report(i);
      }
    }
    reported.closeWriteEnd();
    int lastReturned = -1;
    for (int index; (index = reported.next()) >= 0;) {
      lastReturned = index;
      if (!testCase.killsItself && index + 1 == testCase.entries) ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Self-killed: the last call's report never went out, but the call returned.
    if (testCase.killsItself) lastReturned = testCase.entries - 1;

    const auto result = readEntries(capture.path(), {.category = "writer"});
    // A kill in the middle of a fold cuts its write at a page: the cut line
    // stays in the log as one malformed line, its entry kept in the segment.
    EXPECT_LE(result.malformedLines, 1u);
    ASSERT_GE(result.entries.size(), static_cast<std::size_t>(lastReturned + 1));
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
      ASSERT_EQ(result.entries[i].message, "entry " + std::to_string(i));
      EXPECT_EQ(result.entries[i].pid, child);
    }

    // The next writer to start folds the dead writer's segment into the log.
    setDestinationForTesting(capture.path());
    Log("kill", "next").write(Type::Info, "next writer");
    for (const auto& item : std::filesystem::directory_iterator(capture.path() + ".segments")) {
      EXPECT_TRUE(item.path().filename().string().starts_with(std::to_string(::getpid()) + "-")) << item.path();
    }
    const auto folded = readEntries(capture.path(), {.category = "writer"}).entries;
    ASSERT_EQ(folded.size(), result.entries.size());
    for (std::size_t i = 0; i < folded.size(); ++i) ASSERT_EQ(folded[i].message, result.entries[i].message);
  }
}

// A writer killed while folding its segment leaves its fold count odd for
// good: readers read again a few times, then take what is there.
TEST(Log, ASegmentLeftInTheMiddleOfAFoldIsStillRead) {
  CapturedLog capture;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Log("s", "c").write(Type::Info, "left behind");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string segment;
  for (const auto& item : std::filesystem::directory_iterator(capture.path() + ".segments")) {
    if (item.path().filename().string().starts_with(std::to_string(child) + "-")) segment = item.path();
  }
  ASSERT_FALSE(segment.empty());
  const int fd = ::open(segment.c_str(), O_WRONLY | O_CLOEXEC);
  const std::uint64_t oddCount = 1;
  ASSERT_EQ(::pwrite(fd, &oddCount, sizeof oddCount, 8), static_cast<ssize_t>(sizeof oddCount));
  ::close(fd);
  EXPECT_THAT(capture.messages(), ::testing::ElementsAre("left behind"));
}

TEST(Log, AnEntryLongerThanASegmentIsKept) {
  CapturedLog capture;
  const std::string longMessage(3u << 20, 'x');
  Log("s", "c").write(Type::Info, "before");
  Log("s", "c").write(Type::Info, longMessage);
  Log("s", "c").write(Type::Info, "after");
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "before");
  EXPECT_EQ(messages[1], longMessage);
  EXPECT_EQ(messages[2], "after");
}

}  // namespace
}  // namespace vorne::log
