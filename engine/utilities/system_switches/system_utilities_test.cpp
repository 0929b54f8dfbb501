// The rapid-aging switch, read back from the process stand-in.
#include "engine/utilities/system_switches/system_utilities.h"

#include <gtest/gtest.h>

#include "platform/process/process_info.h"
#include "platform/process/testing/rapid_aging.h"

namespace valdrin::engine {
namespace {

using vorne::testing::heldRapidAging;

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
