// The system log of a real machine: written on a Vorne machine, never on a host
// that is not one. Runs in Vorne sandboxes, with and without a version file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/log/log.h"
#include "platform/log/reader.h"

namespace vorne::log {
namespace {

// The folder and file as they stand before the test writes: a machine that is
// not a Vorne machine may carry a log left by someone else, which must stay as
// it is.
struct LogState {
  bool folderExists;
  bool fileExists;
  std::uintmax_t fileSize;
  friend bool operator==(const LogState&, const LogState&) = default;
};

LogState currentLogState() {
  std::error_code error;
  const bool fileExists = std::filesystem::exists(kSystemLogPath, error);
  return {std::filesystem::exists("/var/log/vorne", error), fileExists,
          fileExists ? std::filesystem::file_size(kSystemLogPath, error) : 0};
}

TEST(SystemLogMachineTest, EntriesReachTheSystemLogOnlyOnAVorneMachine) {
  [[maybe_unused]] const LogState before = currentLogState();
  Log("com.orvel.test", "machine").write(Type::Info, "first");
  Log("com.orvel.test", "machine").write(Type::Error, "second");
#ifdef VORNE_MACHINE
  const auto entries = readEntries(kSystemLogPath, {.category = "machine"}).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "first");
  EXPECT_EQ(entries[1].type, Type::Error);
  // The descriptor kept between entries follows a log that was removed.
  std::filesystem::remove(kSystemLogPath);
  // A removed log is noticed within a tenth of a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Log("com.orvel.test", "machine").write(Type::Info, "third");
  const auto after = readEntries(kSystemLogPath, {.category = "machine"}).entries;
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].message, "third");
#else
  EXPECT_TRUE(currentLogState() == before);
#endif
}

#ifdef VORNE_MACHINE
// A writer killed right after its calls returned: by another process while
// it logs (past a full segment), and by itself. Every entry whose call
// returned is in the system log, once, also after the next writer folded the
// dead writer's segment into system.log itself.
TEST(SystemLogMachineTest, EntriesOfAKilledWriterAreAllReadBack) {
  for (const bool killsItself : {false, true}) {
    SCOPED_TRACE(killsItself ? "kills itself" : "killed by another process");
    const std::string category = killsItself ? "killed-itself" : "killed";
    constexpr int kEntries = 12000;
    int reports[2];
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Log log("com.orvel.test", category);
      for (int i = 0;; ++i) {
        log.write(Type::Info, "entry " + std::to_string(i));
        if (killsItself && i + 1 == kEntries) ::raise(SIGKILL);
        if (::write(reports[1], &i, sizeof i) != sizeof i) ::_exit(3);
      }
    }
    ::close(reports[1]);
    int lastReturned = -1;
    for (int index; ::read(reports[0], &index, sizeof index) == sizeof index;) {
      lastReturned = index;
      if (!killsItself && index + 1 == kEntries) ::kill(child, SIGKILL);
    }
    ::close(reports[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (killsItself) lastReturned = kEntries - 1;

    const auto entries = readEntries(kSystemLogPath, {.category = category}).entries;
    ASSERT_GE(entries.size(), static_cast<std::size_t>(lastReturned + 1));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].message, "entry " + std::to_string(i));
      EXPECT_EQ(entries[i].pid, child);
    }

    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
      Log("com.orvel.test", "next").write(Type::Info, "next writer");
      ::_exit(0);
    }
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    for (const auto& item : std::filesystem::directory_iterator("/var/log/vorne/system.log.segments")) {
      EXPECT_FALSE(item.path().filename().string().starts_with(std::to_string(child) + "-")) << item.path();
    }
    const auto folded = readEntries(kSystemLogPath, {.category = category}).entries;
    ASSERT_EQ(folded.size(), entries.size());
    for (std::size_t i = 0; i < folded.size(); ++i) ASSERT_EQ(folded[i].message, entries[i].message);
  }
}
#endif

}  // namespace
}  // namespace vorne::log
