#pragma once
// For tests: the rapid-aging value the process stand-in holds for this process.

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process/process_info.h"

namespace vorne::testing {

inline std::int32_t heldRapidAging() {
  const int name[] = {CTL_KERN, KERN_RAGEVNODE};
  std::int32_t value = -1;
  std::size_t length = sizeof value;
  EXPECT_EQ(sysctl(name, 2, &value, &length, nullptr, 0), 0);
  EXPECT_EQ(length, sizeof value);
  return value;
}

}  // namespace vorne::testing
