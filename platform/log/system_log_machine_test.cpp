// The system log of a real machine: written on a Vorne machine, never on a host
// that is not one. Runs in Vorne sandboxes, with and without a version file.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/log/log.h"
#include "platform/log/reader.h"

namespace vorne::log {
namespace {

TEST(SystemLogMachineTest, EntriesReachTheSystemLogOnlyOnAVorneMachine) {
  Log("com.orvel.test", "machine").write(Type::Info, "first");
  Log("com.orvel.test", "machine").write(Type::Error, "second");
#ifdef VORNE_MACHINE
  const auto entries = readEntries(kSystemLogPath, {.category = "machine"}).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "first");
  EXPECT_EQ(entries[1].type, Type::Error);
  // The descriptor kept between entries follows a log that was removed.
  std::filesystem::remove(kSystemLogPath);
  Log("com.orvel.test", "machine").write(Type::Info, "third");
  const auto after = readEntries(kSystemLogPath, {.category = "machine"}).entries;
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].message, "third");
#else
  EXPECT_FALSE(std::filesystem::exists("/var/log/vorne"));
#endif
}

}  // namespace
}  // namespace vorne::log
