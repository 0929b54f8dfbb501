// The plugins' rapid-aging hint reaches the process stand-in's switch.
#include "framework/runtime/utilities/vnode_aging.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process/process_info.h"

namespace valdrin {
namespace {

std::int32_t heldRapidAging() {
  const int name[] = {vorne::CTL_KERN, vorne::KERN_RAGEVNODE};
  std::int32_t value = -1;
  std::size_t length = sizeof value;
  EXPECT_EQ(vorne::sysctl(name, 2, &value, &length, nullptr, 0), 0);
  return value;
}

TEST(VnodeAging, EnablingAndDisablingSetTheProcessSwitch) {
  setVnodeRapidAgingState(true);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_RAGE_PROC);
  setVnodeRapidAgingState(false);
  EXPECT_EQ(heldRapidAging(), vorne::KERN_UNRAGE_PROC);
}

}  // namespace
}  // namespace valdrin
