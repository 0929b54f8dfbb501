// A user who is not root may not read the memory of root's process: the
// machine's process 1 runs as root, this test as the console user.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/system/memory/memory_error.h"
#include "framework/system/memory/process_memory_api.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

TEST(MemoryUnprivileged, RootsProcessHasNoTask) {
  ASSERT_NE(::geteuid(), 0u);
  vorne::log::testing::CapturedLog log;
  for (const bool images : {false, true}) {
    try {
      if (images) {
        VDProcessMemoryAPI().getBinaryImages(1);
      } else {
        VDProcessMemoryAPI().getRegions(1, 0);
      }
      ADD_FAILURE() << "read root's process";
    } catch (const MemErr& error) {
      EXPECT_EQ(error.errorCase(), MemErr::KernErr);
    }
  }
  EXPECT_THAT(log.messages(), ::testing::Contains(::testing::StartsWith("task_for_pid failed: ")));
}

}  // namespace
}  // namespace valdrin
