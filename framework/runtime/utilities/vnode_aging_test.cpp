// The plugins' rapid-aging hint reaches the process stand-in's switch.
#include "framework/runtime/utilities/vnode_aging.h"

#include <gtest/gtest.h>

#include "platform/process/process_info.h"
#include "platform/process/testing/rapid_aging.h"

namespace valdrin {
namespace {

using vorne::testing::heldRapidAging;

TEST(VnodeAging, EnablingAndDisablingSetTheProcessSwitch) {
  setVnodeRapidAgingState(true);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_RAGE_PROC);
  setVnodeRapidAgingState(false);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_UNRAGE_PROC);
}

}  // namespace
}  // namespace valdrin
