// The plugin's own layer: its name and version, one engine run with the
// hub's root flag, and the fixed answer.
#include "plugins/ZNKv3/znkv3_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "dsl/executor/testing/executor_doubles.h"

namespace valdrin {
namespace {

using ::testing::ElementsAre;

TEST(ZNKv3Plugin, IsNamedAndVersioned) {
  ZNKv3Plugin plugin;
  EXPECT_EQ(plugin.name(), "ZNKv3");
  EXPECT_EQ(plugin.version(), 1u);
  EXPECT_EQ(plugin.description(), "ZNKv3@1");
}

TEST(ZNKv3Plugin, RunsTheEngineOnceAsTheHubsUserAndAlwaysAnswersSuccess) {
  for (const bool isRoot : {true, false}) {
    SCOPED_TRACE(isRoot ? "root" : "user");
    std::vector<bool> runs;
    auto plugin = std::make_shared<ZNKv3Plugin>([&runs](bool root) { runs.push_back(root); });
    plugin->setName(std::string("ZNKv3") + (isRoot ? ".Root" : ".User"));
    dsl::testing::DoublesHub hub(dsl::testing::newJournal());
    hub.root = isRoot;
    const auto status = plugin->run(vorne::UUID::random(), hub, vorne::Dictionary{{"ignored", vorne::Value(true)}});
    EXPECT_THAT(runs, ElementsAre(isRoot));
    EXPECT_EQ(status.code(), 0);
    EXPECT_EQ(status.statusCode(), ValdrinPluginCompletionStatus::Code::Success);
    EXPECT_EQ(status.description(), "ZNK completed");
    // Nothing reaches the collator: the engine reports on its own.
    EXPECT_TRUE(plugin->statusReports().statuses.empty());
  }
}

}  // namespace
}  // namespace valdrin
