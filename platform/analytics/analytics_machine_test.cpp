// The real sink: written on a Vorne machine, never on a host that is not one.
// Runs in Vorne sandboxes, with and without a version file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"

namespace vorne::analytics {
namespace {

TEST(AnalyticsMachineTest, EventsReachTheSinkOnlyOnAVorneMachine) {
  std::error_code error;
  [[maybe_unused]] const bool existedBefore = std::filesystem::exists(kAnalyticsPath, error);
  send("com.orvel.test.machine", {{"count", 3u}});
#ifdef VORNE_MACHINE
  const auto events = readEvents(kAnalyticsPath, "com.orvel.test.machine").events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["count"], 3u);
  EXPECT_EQ(events[0]["types"]["count"], "unsigned");
  struct stat status {};
  ASSERT_EQ(::stat(kAnalyticsPath, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_uid, 0u);
#else
  EXPECT_EQ(std::filesystem::exists(kAnalyticsPath, error), existedBefore);
#endif
}

}  // namespace
}  // namespace vorne::analytics
