// The rapid-aging switch, read back from the process stand-in.
#include "engine/utilities/system_switches/system_utilities.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process/process_info.h"

namespace valdrin::engine {
namespace {

std::int32_t heldRapidAging() {
  const int name[] = {vorne::CTL_KERN, vorne::KERN_RAGEVNODE};
  std::int32_t value = -1;
  std::size_t length = sizeof value;
  EXPECT_EQ(vorne::sysctl(name, 2, &value, &length, nullptr, 0), 0);
  return value;
}

TEST(SystemUtilities, RapidAgingHoldsTheLastValueAndRepeatsAreHarmless) {
  // Off before any on: just sets the value.
  SystemUtilities::setRapidAging(false);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_UNRAGE_PROC);
  SystemUtilities::setRapidAging(true);
  SystemUtilities::setRapidAging(true);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_RAGE_PROC);
  SystemUtilities::setRapidAging(false);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_UNRAGE_PROC);
}

}  // namespace
}  // namespace valdrin::engine
