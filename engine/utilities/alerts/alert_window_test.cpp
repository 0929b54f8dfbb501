// What the engine's alerts hand the panel: texts, tagged buttons, the help
// button. The runs themselves are in the machine test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/utilities/alerts/threnn_ghost_ui.h"

namespace valdrin::engine {
namespace {

TEST(ThrennGhostUI, ButtonsKeepTheirOrderAndTagsAcrossNewTexts) {
  ThrennGhostUI ui("Infected application", "What should happen to it?");
  ui.addButtons("Keep", 10, "Remove", 20);
  ui.addButton("Later", -5);
  ui.setMessageText("Another application");
  ui.setInformativeText("Again?");
  const auto& panel = ui.alert()->alert();
  EXPECT_EQ(panel.messageText, "Another application");
  EXPECT_EQ(panel.informativeText, "Again?");
  EXPECT_EQ(panel.buttons, (std::vector<VDAlertButton>{{"Keep", 10}, {"Remove", 20}, {"Later", -5}}));
}

TEST(AlertWindow, OnlyANonEmptyHelpAnchorTurnsTheHelpButtonOn) {
  AlertWindow window("m", "i");
  window.setHelpAnchor("");
  EXPECT_FALSE(window.alert()->alert().showsHelp);
  EXPECT_THAT(alertPanelArguments(window.alert()->alert()), testing::Not(testing::Contains("--help-anchor")));
  window.setHelpAnchor("dev-tools");
  window.setHelpAnchor("");
  EXPECT_TRUE(window.alert()->alert().showsHelp);
  EXPECT_EQ(window.alert()->alert().helpAnchor, "dev-tools");
}

}  // namespace
}  // namespace valdrin::engine
