// The engine's error entries leave a tracer record and a general log line;
// its progress entries leave nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/engine_log.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(EngineLog, AnErrorIsOneTracerRecordAndOneGeneralLine) {
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  logError("Error removing file x.plist");
  logErrorMessage("%@ stays text");
  const auto records = tracer.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].domain, "com.orvel.znkv3.error");
  EXPECT_EQ(records[0].level, 5);
  EXPECT_THAT(records[0].values, ElementsAre(std::pair<std::string, std::string>(
                                     "com.orvel.message.error", "Error removing file x.plist")));
  EXPECT_THAT(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"),
              ElementsAre("Error removing file x.plist", "%@ stays text"));
  EXPECT_THAT(log.messages(), ElementsAre("err Error removing file x.plist", "err %@ stays text"));
  const auto entries = log.entries();
  EXPECT_EQ(entries[0].subsystem, "");
  EXPECT_EQ(entries[0].type, vorne::log::Type::Default);
}

TEST(EngineLog, ProgressMessagesAreDiscarded) {
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  debugLog("debug");
  verboseLog("verbose");
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_THAT(tracer.records(), IsEmpty());
}

TEST(EngineLog, ModuleValues) {
  EXPECT_EQ(defaultPermissionString(), "undefined");
  EXPECT_EQ(&defaultPermissionString(), &defaultPermissionString());
  EXPECT_FALSE(runningAsRoot());
  setRunningAsRoot(true);
  EXPECT_TRUE(runningAsRoot());
  setRunningAsRoot(false);
  EXPECT_FALSE(runningAsRoot());
}

}  // namespace
}  // namespace valdrin::engine
