// The KERN_RAGEVNODE switch: kept per process, read back through the old value.
#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process/process_info.h"
#include "platform/process/testing/rapid_aging.h"

namespace vorne {
namespace {

constexpr int kName[] = {CTL_KERN, KERN_RAGEVNODE};

// Sets a new value and, when previous is given, fetches the one it replaces in the same call.
// Without previous, both old-value pointers are null.
int setRage(std::int32_t value, std::int32_t* previous = nullptr) {
  std::size_t length = sizeof(std::int32_t);
  return sysctl(kName, 2, previous, previous != nullptr ? &length : nullptr, &value, sizeof value);
}

TEST(RapidAging, KeepsTheLastValueAndAnswersThePreviousOne) {
  ASSERT_EQ(setRage(KERN_RAGE_PROC), 0);
  EXPECT_EQ(testing::heldRapidAging(), KERN_RAGE_PROC);
  std::int32_t previous = 0;
  ASSERT_EQ(setRage(KERN_UNRAGE_PROC, &previous), 0);
  EXPECT_EQ(previous, KERN_RAGE_PROC);
  EXPECT_EQ(testing::heldRapidAging(), KERN_UNRAGE_PROC);
}

TEST(RapidAging, RefusesOtherValuesAndSizesWithoutChangingTheSetting) {
  ASSERT_EQ(setRage(KERN_RAGE_PROC), 0);
  for (const std::int32_t bad : {0, 2, 4, -1}) {
    errno = 0;
    EXPECT_EQ(setRage(bad), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  // The value itself is acceptable; its 8-byte size is what gets it refused.
  const std::int64_t wide = KERN_UNRAGE_PROC;
  EXPECT_EQ(sysctl(kName, 2, nullptr, nullptr, &wide, sizeof wide), -1);
  // Two bytes cannot hold the 32-bit old value, so even a plain read fails.
  std::int16_t narrow = 0;
  std::size_t length = sizeof narrow;
  EXPECT_EQ(sysctl(kName, 2, &narrow, &length, nullptr, 0), -1);
  // Had the wide value been taken, this would read KERN_UNRAGE_PROC.
  EXPECT_EQ(testing::heldRapidAging(), KERN_RAGE_PROC);
}

TEST(RapidAging, OtherNamesStillTakeNoNewValue) {
  const int argMax[] = {CTL_KERN, KERN_ARGMAX};
  // Equal to KERN_RAGE_PROC and of the right size, so the refusal comes from the name alone.
  const std::int32_t value = 1;
  errno = 0;
  EXPECT_EQ(sysctl(argMax, 2, nullptr, nullptr, &value, sizeof value), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace vorne
