// The common entries: what the hub's plugin and pipeline add, and the
// timestamp's text form.
#include "framework/runtime/events/common_event_payload.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>

#include "framework/runtime/hub/api_helpers.h"
#include "framework/runtime/plugin/plugin_protocol.h"

namespace valdrin {
namespace {

// A plugin with a fixed version, so the tests can compare the entries with known values; run just
// reports success.
class NamedPlugin : public ValdrinPluginProtocol {
 public:
  std::string name() const override { return name_; }
  void setName(std::string name) override { name_ = std::move(name); }
  std::uint64_t version() const override { return 7; }
  ValdrinPluginCompletionStatus run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                    const std::optional<vorne::Dictionary>&) override {
    return ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Success);
  }

 private:
  std::string name_ = "com.orvel.test.Plugin.Root";
};

// Lists the keys in the payload's own iteration order, which the expected list below gives
// alphabetically.
std::vector<std::string> keys(const VDEventPayload& payload) {
  std::vector<std::string> found;
  for (const auto& [key, value] : payload) found.push_back(key);
  return found;
}

TEST(CommonEventPayload, AHubWithoutPluginOrPipelineGivesOnlyVersionAndTimestamp) {
  VDAPIHelpers hub;
  // An entry that is already there has to survive, since the common entries are added to the
  // payload and do not replace it.
  VDEventPayload payload{{"kept", 1}};
  commonEventPayload(payload, hub);
  EXPECT_EQ(keys(payload), (std::vector<std::string>{"event_timestamp", "kept", "korvath_version"}));
  // A test program lies in no bundle.
  EXPECT_EQ(payload["korvath_version"], vorne::Value("unknown"));
  // The time differs from run to run, so the check is that the value is text, not what it says.
  ASSERT_NE(payload["event_timestamp"].asString(), nullptr);
}

TEST(CommonEventPayload, TheHubsPluginAndPipelineAreNamed) {
  VDAPIHelpers hub;
  auto plugin = std::make_shared<NamedPlugin>();
  // Parsed from lower case; the payload entry below is expected in upper case, the form text()
  // gives.
  const auto pipeline = *vorne::UUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  hub.setPlugin(plugin);
  hub.setPipeline(pipeline);
  VDEventPayload payload;
  commonEventPayload(payload, hub);
  EXPECT_EQ(payload["korvath_pipeline_id"], vorne::Value("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
  EXPECT_EQ(payload["plugin_identifier"], vorne::Value("com.orvel.test.Plugin.Root"));
  EXPECT_EQ(payload["plugin_version"], vorne::Value(std::uint64_t{7}));
  EXPECT_EQ(payload["plugin_version"].type(), vorne::Value::Type::Unsigned);

  // The plugin is held weakly: once released it is no longer named.
  plugin.reset();
  VDEventPayload later;
  commonEventPayload(later, hub);
  // Each count is 0 or 1, so a sum of zero proves that both plugin entries are missing.
  EXPECT_EQ(later.count("plugin_identifier") + later.count("plugin_version"), 0u);
  // Releasing the plugin does not affect the pipeline, which the hub still reports.
  EXPECT_EQ(later.count("korvath_pipeline_id"), 1u);
}

TEST(EventTimestampText, ShortestTextThatReadsBackAlwaysWithAFraction) {
  using Seconds = std::chrono::duration<double>;
  // These values are whole numbers or exact binary fractions, and 0.125 is a whole 125
  // milliseconds, so turning them into clock ticks and back does not change them.
  const std::pair<double, const char*> cases[] = {
      {1700000000.0, "1700000000.0"}, {1700000000.5, "1700000000.5"}, {0.0, "0.0"}, {0.125, "0.125"}};
  for (const auto& [seconds, text] : cases) {
    // The explicit cast is needed because a duration in double seconds does not convert implicitly
    // to a clock duration with integer ticks.
    const vorne::Date time(std::chrono::duration_cast<vorne::Date::duration>(Seconds(seconds)));
    EXPECT_EQ(eventTimestampText(time), text) << seconds;
  }
  const auto now = std::chrono::system_clock::now();
  const auto text = eventTimestampText(now);
  double back = 0;
  std::from_chars(text.data(), text.data() + text.size(), back);
  // Exact equality is meant here: the shortest text must read back to the very double that the
  // same time point gives, with no tolerance.
  EXPECT_EQ(back, Seconds(now.time_since_epoch()).count());
}

}  // namespace
}  // namespace valdrin
