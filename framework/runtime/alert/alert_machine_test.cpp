// The alert panel on a virtual X display in a Vorne machine: shown as the
// console user with the window's texts, kept as a screenshot, dismissed by a
// key press.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "framework/runtime/alert/alert_panel_launcher.h"
#include "framework/runtime/alert/alert_window.h"
#include "framework/runtime/alert/testing/virtual_display.h"
#include "platform/facts/console_user.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using namespace std::chrono_literals;
using alert_testing::commandLineOf;
using alert_testing::ownerOf;
using alert_testing::writeConsoleRecord;

// Kept by the machine's --keep into the build tree's test-artefacts folder.
constexpr const char* kScreenshot = "/var/tmp/valdrin-alert-panel.png";

class AlertMachineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.started()) << "Xvfb did not start"; }

  alert_testing::VirtualDisplay display_;
};

TEST_F(AlertMachineTest, ThePanelShowsTheTextsAsTheConsoleUserAndAKeyPressDismissesIt) {
  writeConsoleRecord(display_.name());
  VDAlertWindow window("Alert", "Alert");
  auto shown = std::async(std::launch::async, [&window] { window.runModal(); });

  const auto id = display_.panelWindow();
  ASSERT_FALSE(id.empty()) << "no panel window appeared";
  const auto pid = display_.run("xdotool getwindowpid " + id);
  ASSERT_FALSE(pid.empty());
  EXPECT_THAT(commandLineOf(pid), testing::ElementsAre(testing::_, "--message", "Alert", "--informative", "Alert"));
  EXPECT_THAT(ownerOf(pid), testing::StartsWith("501"));
  // Let the dialog draw before the screenshot.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(display_.saveScreenshot(kScreenshot));
  // The machine's changes are kept in the build tree: say where to look.
  std::cout << "alert panel screenshot: " << ALERT_SCREENSHOT_KEPT << " (" << kScreenshot << " in the machine)\n";

  EXPECT_EQ(shown.wait_for(0s), std::future_status::timeout) << "runModal returned before the dismissal";
  display_.run("xdotool windowfocus --sync " + id + " key Return");
  ASSERT_EQ(shown.wait_for(30s), std::future_status::ready) << "the key press did not dismiss the panel";
  EXPECT_TRUE(display_.run("xdotool search --onlyvisible --class ValdrinAlertPanel").empty());
}

TEST_F(AlertMachineTest, WithoutADisplayTheCallReturnsWithItsLogLine) {
  writeConsoleRecord("");
  vorne::log::testing::CapturedLog log;
  VDAlertWindow window("Alert", "Alert");
  window.runModal();
  EXPECT_THAT(log.messages(), testing::Contains("Could not show alert: no console user with a display"));
}

// A panel that never answers holds the caller only until the time limit:
// then it is closed, the caller goes on, and the log says so.
TEST_F(AlertMachineTest, APanelThatNeverAnswersIsClosedAtTheTimeLimit) {
  writeConsoleRecord(display_.name());
  const std::string silentPanel = "/var/tmp/valdrin-silent-panel";
  std::ofstream(silentPanel) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(silentPanel, std::filesystem::perms(0755));
  vorne::log::testing::CapturedLog log;
  VDLogger logger("AlertMachineTest");
  auto shown = std::async(std::launch::async, [&] {
    return runAlertPanel("m", "i", logger, silentPanel, vorne::kConsoleUserPath, 1s);
  });
  ASSERT_EQ(shown.wait_for(60s), std::future_status::ready) << "the caller was held past the time limit";
  EXPECT_FALSE(shown.get());
  EXPECT_THAT(log.messages(), testing::Contains("Alert panel not dismissed within 1 s: closed it and went on"));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || ownerOf(pid).rfind("501", 0) != 0) continue;
    EXPECT_THAT(commandLineOf(pid), testing::Not(testing::Contains("sleep"))) << "the panel was left running";
  }
}

}  // namespace
}  // namespace valdrin
