// The behavioural-detection event: the record's entries and nothing else.
#include "framework/runtime/events/behavioral_detection_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/testing/event_test_support.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BehavioralDetectionEventTest : public testing::EventTest {
 protected:
  testing::TemporaryTree tree_;
};

// The key list below is matched whole and in order, so a single provenance entry or common entry
// would fail it.
TEST_F(BehavioralDetectionEventTest, AnOffenderWithoutProvenanceGivesExactlyTheRecordsEntries) {
  VDBehavioralDetectionFacts record;
  record.rule = "persistence.launch-agent";
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so a lossy conversion on
  // the way to the sink would show in the comparison below.
  record.profileHash = std::numeric_limits<std::uint64_t>::max();
  // The values follow the member order of VDBehavioralProcessFacts: URL, cdhash, signing ID, team
  // ID, SHA-256, notarized. The event has a SHA-256 entry for the responsible process but none for
  // the offender.
  record.offender = {vorne::FileURL(tree_.file("offender", "x")), "cd01", "com.example.offender", "TEAM1", "", true};
  record.responsible = {vorne::FileURL("/Users/avery/Applications/Helper"), "cd02", "com.example.helper", "TEAM2",
                        "ab12", false};
  hub_.event()->getBehavioralDetectionEvent(record)->send();

  const auto events = sent();
  // Stops the test here when nothing was sent, because the lines below index events[0].
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "com.orvel.korvath.behavioral-detection");
  // No common entries: no version, timestamp, plugin or pipeline.
  EXPECT_THAT(keyTypes(events[0]),
              ElementsAre("behavior:text", "exec_cdhash:text", "exec_filename:text", "exec_is_notarized:Boolean",
                          "exec_signingid:text", "exec_teamid:text", "profile_hash:unsigned",
                          "responsible_cdhash:text", "responsible_filename:text",
                          "responsible_is_notarized:Boolean", "responsible_sha256:text",
                          "responsible_signingid:text", "responsible_teamid:text"));
  const auto& payload = events[0]["payload"];
  // The largest profile hash stays an unsigned 64-bit number.
  EXPECT_EQ(payload["profile_hash"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // The user's folder name is replaced and the rest of the path kept: "avery" becomes "USER".
  EXPECT_EQ(payload["responsible_filename"], "/Users/USER/Applications/Helper");
  EXPECT_EQ(payload["exec_is_notarized"], true);
  // No JSON line and no notification.
  EXPECT_THAT(jsonLines(), IsEmpty());
  EXPECT_THAT(notifications_->list, IsEmpty());
}

}  // namespace
}  // namespace valdrin
