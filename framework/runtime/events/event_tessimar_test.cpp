// The event base: what it logs and sends, the fault line of an event never
// sent, and the payload helpers.

#include "framework/runtime/events/event_tessimar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/runtime/events/captured_analytics.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Code = ValdrinPluginCompletionStatus::Code;

// Captures the log and the analytics sink for one test, so that what an event logs and what it
// sends can be checked separately.
class EventBase : public ::testing::Test {
 protected:
  // Private entries must be asked for, because the fault line is logged as not public.
  std::vector<vorne::log::Entry> faults() const {
    std::vector<vorne::log::Entry> found;
    for (auto& entry : log_.entries({.includePrivate = true, .category = "VDEvent"})) {
      if (entry.type == vorne::log::Type::Fault) found.push_back(entry);
    }
    return found;
  }
  vorne::log::testing::CapturedLog log_;
  // Built from log_, so it has to be declared after it: members are initialised in declaration
  // order.
  testing::CapturedAnalytics sink_{log_};
};

// The inner block destroys the event before the log is read, since the fault line comes from the
// destructor.
TEST_F(EventBase, AnEventReleasedUnsentLeavesOneFaultLineAndSendsNothing) {
  { VDEventTessimar event("com.orvel.korvath.test"); }
  const auto lines = faults();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "send was never called on VDEventTessimar[com.orvel.korvath.test]. This analytic was never sent.");
  EXPECT_EQ(lines[0].subsystem, "com.orvel.ValdrinFramework.PluginAPI");
  EXPECT_EQ(lines[0].privacy, vorne::log::Privacy::Private);
  // No file at the sink's path means that nothing was written to it.
  EXPECT_FALSE(std::filesystem::exists(sink_.path()));
}

TEST_F(EventBase, SendingTwiceSendsTheSamePayloadTwiceAndMovesSentDate) {
  {
    VDEventTessimar event("com.orvel.korvath.test");
    // The u suffix matters: it makes the count an unsigned value, which is checked below through
    // "types", as the JSON text shows just 2 either way.
    event.eventPayload = {{"count", 2u}, {"name", "x"}};
    EXPECT_FALSE(event.sentDate);
    event.send();
    const auto first = *event.sentDate;
    event.send();
    // Not strictly greater, because two sends can fall within the same clock tick.
    EXPECT_GE(*event.sentDate, first);
  }
  // The event is destroyed by now, so this also covers its destructor after a send.
  EXPECT_TRUE(faults().empty());
  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"], events[1]["payload"]);
  EXPECT_EQ(events[0]["types"]["count"], "unsigned");
  const auto info = log_.entries({.includePrivate = true, .category = "VDEvent"});
  ASSERT_FALSE(info.empty());
  // The first entry belongs to the first send; its text is the event name followed by the encoded
  // payload.
  EXPECT_THAT(info[0].message, HasSubstr(R"(Sending analytics - com.orvel.korvath.test: {"count":2,"name":"x"})"));
}

TEST(SetPayloadValue, APresentValueReplacesAnAbsentOneRemoves) {
  VDEventPayload payload{{"kept", 1}, {"gone", "old"}};
  setPayloadValue(vorne::Value("new"), "kept", payload);
  setPayloadValue(std::nullopt, "gone", payload);
  // Removing a key that was not there changes nothing and adds no empty entry.
  setPayloadValue(std::nullopt, "never", payload);
  EXPECT_EQ(payload, (VDEventPayload{{"kept", "new"}}));
}

TEST(StatusEntries, NameTheCodeAndTheDescriptionOrCaseName) {
  VDEventPayload payload;
  setStatusEntries(ValdrinPluginCompletionStatus(Code::ThreatRemediated), payload);
  // Without a message the description is the case name, so both entries hold the same text.
  EXPECT_EQ(payload, (VDEventPayload{{"status_code", "ThreatRemediated"}, {"status_message", "ThreatRemediated"}}));
  // The payload is reused on purpose: both entries must be overwritten, not kept from the first
  // status.
  setStatusEntries(ValdrinPluginCompletionStatus(Code::Fail, std::string("disk full")), payload);
  EXPECT_EQ(payload, (VDEventPayload{{"status_code", "Fail"}, {"status_message", "disk full"}}));
}

TEST(CompletionStatusTelemetryName, NamesAsListedAndUnknownForOtherCodes) {
  // Besides the named codes, the table tries -1, 2 and 31: below the range, in a gap and just past
  // the end.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-1, "unknown"}, {0, "success"}, {1, "fail"}, {2, "unknown"}, {9, "killed_by_signal"},
      {20, "no_threat_detected"}, {21, "threat_detected"}, {22, "threat_detected_remediator_dispatched"},
      {23, "threat_remediated"}, {24, "failed_to_remediate"}, {25, "missing_parameter"},
      {26, "missing_pipline_id"}, {27, "not_contactable"}, {28, "plugin_not_found"},
      {29, "threat_partially_remediated"}, {30, "plugin_canceled"}, {31, "unknown"}};
  // The cast lets a row hold a number that need not have an enum case, and the streamed code tells
  // which row failed.
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(completionStatusTelemetryName(ValdrinPluginCompletionStatus(static_cast<Code>(code))), name) << code;
  }
}

}  // namespace
}  // namespace valdrin
