// The system log of a real machine: written on a Vorne machine, never on a host
// that is not one. Runs in Vorne sandboxes, with and without a version file.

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

}  // namespace
}  // namespace vorne::log
