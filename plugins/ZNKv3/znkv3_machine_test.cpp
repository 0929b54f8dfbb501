// ZNKv3 started with no dispatch service to register with: the framework
// ends it with NotContactable (27) before its work, so the engine never
// starts and leaves no line behind.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "platform/log/reader.h"
#include "platform/qrel/testing/test_support.h"

namespace {

TEST(ZNKv3MachineTest, WithoutAServiceItEndsWith27BeforeTheEngineStarts) {
  // Not the 30 s a plugin waits for a live service.
  ::setenv("VALDRIN_TEST_SERVICE_REPLY_TIMEOUT_MS", "500", 1);
  vorne::qrel::testing::ChildProcess plugin({ZNKV3_PROGRAM, "6F1B7E2A-4C1D-4E8F-9A0B-3C5D7E9F1A2B"});
  EXPECT_EQ(plugin.wait(), 27);
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  for (const auto& entry : vorne::log::readEntries(vorne::log::kSystemLogPath, options).entries) {
    EXPECT_NE(entry.message, "Daemon start.") << "the engine ran";
  }
}

}  // namespace
