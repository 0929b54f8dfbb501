// The completion event: its payload as the setters leave it and as sending
// rebuilds it, what reaches the analytics sink, and its JSON line.
#include "framework/runtime/events/completion_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "framework/runtime/events/captured_analytics.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/api_helpers.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Code = ValdrinPluginCompletionStatus::Code;
using namespace std::chrono_literals;

class CompletionEventTest : public ::testing::Test {
 protected:
  std::vector<vorne::json::Json> sent() const { return sink_.events(); }
  // Reads back the one category that completion events log to, private parts included, so that
  // whole lines can be compared.
  std::vector<std::string> jsonLines() const {
    return log_.messages({.includePrivate = true, .category = "VDEvent.structured"});
  }

  // Order matters: sink_ takes its file path from log_, so log_ must be built first. Members are
  // destroyed in reverse, so the analytics destination is reset while the captured log still
  // exists.
  vorne::log::testing::CapturedLog log_;
  testing::CapturedAnalytics sink_{log_};
  VDAPIHelpers hub_;
};

TEST_F(CompletionEventTest, WithoutStatusOrEndTimeOnlyTheCommonEntriesAndNullsAreSent) {
  auto event = std::make_shared<KorvathPluginCompletionEvent>(hub_);
  EXPECT_TRUE(event->eventPayload.empty());
  // Written past the setters on purpose. The key list below has no "stray", because send()
  // replaces the whole payload.
  event->eventPayload["stray"] = "dropped at sending";
  event->send();

  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "com.orvel.korvath.completion");
  std::vector<std::string> keys;
  // Joining each key with its type lets one list check the names, the types and the absence of
  // further entries.
  for (const auto& [key, type] : events[0]["types"].items()) keys.push_back(key + ":" + type.get<std::string>());
  EXPECT_THAT(keys, ElementsAre("event_timestamp:text", "korvath_version:text"));
  // Compared as exact text, so the order of the keys in toJson() is part of what is tested.
  EXPECT_THAT(jsonLines(), ElementsAre(R"({"status_message":null,"status_code":null,"execution_duration":null,"caused_by":null})"));
}

TEST_F(CompletionEventTest, StatusEntriesNameTheCodeAndEachCause) {
  // One cause has no text and falls back to its case name, "ThreatRemediated"; the other has its
  // own, "file busy". Both forms are expected in the cause list below.
  const ValdrinPluginCompletionStatus status(
      Code::ThreatPartiallyRemediated, std::string("two of three"),
      {ValdrinPluginCompletionStatus(Code::ThreatRemediated),
       ValdrinPluginCompletionStatus(Code::FailedToRemediate, std::string("file busy"))});
  KorvathPluginCompletionEvent event(hub_);
  event.setStatus(status);
  // The setter fills the payload at once.
  EXPECT_EQ(event.eventPayload["status_code"], vorne::Value("ThreatPartiallyRemediated"));
  // 1500 ms is 1.5 seconds, which a double holds exactly, so the duration can be compared without
  // a tolerance.
  event.setEndTime(event.startTime + 1500ms);
  event.send();

  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  const auto& payload = events[0]["payload"];
  const auto& types = events[0]["types"];
  EXPECT_EQ(payload["status_code"], "ThreatPartiallyRemediated");
  EXPECT_EQ(payload["status_message"], "two of three");
  EXPECT_EQ(payload["status_caused_by"], vorne::json::Json::array({"ThreatRemediated", "file busy"}));
  EXPECT_EQ(types["status_caused_by"], "list");
  EXPECT_EQ(payload["execution_duration"], 1.5);
  EXPECT_EQ(types["execution_duration"], "double");
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 1u);
  // The same status appears here as the number 29, where the payload has the name
  // "ThreatPartiallyRemediated".
  EXPECT_THAT(lines[0], HasSubstr(R"("status_message":"two of three","status_code":29,"execution_duration":1.5,)"));
  // The expected text stops after the first cause, so this line checks the order and form of that
  // cause and leaves the second open.
  EXPECT_THAT(lines[0], HasSubstr(R"("caused_by":[{"code":23,"description":"ThreatRemediated","causedBy":[]},)"));
}

TEST_F(CompletionEventTest, AStatusWithoutCausesSendsAnEmptyList) {
  KorvathPluginCompletionEvent event(hub_);
  event.setStatus(ValdrinPluginCompletionStatus(Code::NoThreatDetected));
  // An empty list is still an entry: it tells a status without causes from an event without a
  // status, which has no such key.
  EXPECT_EQ(event.eventPayload["status_caused_by"], vorne::Value(vorne::Array{}));
  event.send();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["status_caused_by"], vorne::json::Json::array());
  // No message was given, so the description falls back to the case name.
  EXPECT_EQ(events[0]["payload"]["status_message"], "NoThreatDetected");
}

TEST_F(CompletionEventTest, TheDurationIsRecomputedAtSendingAndNegativeForAnEndBeforeTheStart) {
  KorvathPluginCompletionEvent event(hub_);
  // Copied because setStartTime() changes the event's own field later, while both offsets are to
  // count from the original start.
  const auto start = event.startTime;
  event.setEndTime(start + 2s);
  EXPECT_EQ(event.eventPayload["execution_duration"], vorne::Value(2.0));
  // Moving the start afterwards leaves the payload alone until sending.
  event.setStartTime(start + 5s);
  EXPECT_EQ(event.eventPayload["execution_duration"], vorne::Value(2.0));
  event.send();
  // The end lies at 2 s and the moved start at 5 s from the original start, so sending computes 2
  // - 5 = -3.
  EXPECT_EQ(event.eventPayload["execution_duration"], vorne::Value(-3.0));
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["execution_duration"], -3.0);
  // The JSON line takes its duration from the stored times too, and a whole double is written with
  // its fraction, "-3.0".
  EXPECT_THAT(jsonLines(), ElementsAre(HasSubstr(R"("execution_duration":-3.0)")));
}

TEST_F(CompletionEventTest, TheFactoryMakesANewUnsentEventNamingTheHubsPipeline) {
  hub_.setPipeline(vorne::UUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  ValdrinPluginAPIEvents factory(hub_);
  auto first = factory.getCompletionEvent();
  auto second = factory.getCompletionEvent();
  // Compares pointers: each call hands out an object of its own, so setting one event leaves the
  // other alone.
  EXPECT_NE(first, second);
  first->send();
  second->send();
  const auto events = sent();
  // Two events for two sends also shows that creating them sent nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"]["korvath_pipeline_id"], "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
}

}  // namespace
}  // namespace valdrin
