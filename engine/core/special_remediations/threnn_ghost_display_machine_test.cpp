// The developer-tools alert on a virtual X display in a Vorne machine, shown
// to the console user avery and answered with synthetic key presses: Move To
// Trash moves the application into avery's Trash and asks the running
// instance to quit; Cancel, and no display at all, leave it disabled in place.

#include <sys/stat.h>
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "engine/core/special_remediations/machine_test_support.h"
#include "engine/core/special_remediations/threnn_ghost/present_ui_threnn_ghost.h"
#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"
#include "framework/runtime/alert/alert_panel_launcher.h"
#include "framework/runtime/alert/testing/virtual_display.h"
#include "platform/servio/testing/machine_servio.h"

namespace valdrin::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
namespace fs = std::filesystem;

constexpr const char* kApp = "/Applications/Threnn.app";
constexpr const char* kExecutable = "/Applications/Threnn.app/Contents/Vorne/Threnn";

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class ThrennGhostDisplayMachineTest : public ::testing::Test {
 protected:
  // Runs the remediation until its panel shows, presses `keys` in it and
  // waits until the run ends.
  std::unique_ptr<PresentUIThrennGhost> runAndPress(const std::string& keys) {
    auto remediation = std::make_unique<PresentUIThrennGhost>("ThrennGhost", kApp, thrennGhostMessageText(),
                                                              thrennGhostInformativeText());
    auto done = std::async(std::launch::async, [&remediation] { remediation->remediate(); });
    const auto id = display_.panelWindow();
    EXPECT_FALSE(id.empty()) << "no panel window appeared";
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "the run ended before a press";
    display_.run("xdotool windowfocus --sync " + id + " key --delay 100 " + keys);
    if (done.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the press did not end the run";
      display_.run("xdotool windowkill " + id);
    }
    done.get();
    return remediation;
  }

  alert_testing::VirtualDisplay display_;
};

TEST_F(ThrennGhostDisplayMachineTest, MoveToTrashCancelAndNoDisplay) {
  ASSERT_TRUE(display_.started()) << "Xvfb did not start";
  vorne::servio::testing::installProgram(ALERT_PANEL_PROGRAM, kAlertPanelProgram);
  alert_testing::writeConsoleRecord(display_.name());
  machine_testing::plantThrenn(kApp);

  {
    SCOPED_TRACE("Cancel, the second button");
    const auto remediation = runAndPress("Tab space");
    EXPECT_THAT(remediation->actionRecord(), ElementsAre(Pair("Threnn", "Disable")));
    EXPECT_TRUE(remediation->needsRemediation());
    EXPECT_EQ(modeOf(kExecutable), 0644u);
  }
  {
    SCOPED_TRACE("no display: the alert answers at once and that is Cancel");
    alert_testing::writeConsoleRecord("");
    PresentUIThrennGhost remediation("ThrennGhost", kApp, thrennGhostMessageText(), thrennGhostInformativeText());
    auto done = std::async(std::launch::async, [&remediation] { remediation.remediate(); });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_THAT(remediation.actionRecord(), ElementsAre(Pair("Threnn", "Disable")));
    EXPECT_TRUE(remediation.needsRemediation());
    EXPECT_TRUE(fs::exists(kApp));
    alert_testing::writeConsoleRecord(display_.name());
  }
  {
    SCOPED_TRACE("Move To Trash, the default button, with the application running");
    ::chmod(kExecutable, 0755);
    const pid_t running = machine_testing::start(kExecutable, {"1000"});
    const auto remediation = runAndPress("Return");
    EXPECT_THAT(remediation->actionRecord(), ElementsAre(Pair("Threnn", "Disable"), Pair("Threnn", "Quarantined")));
    EXPECT_FALSE(remediation->needsRemediation());
    EXPECT_FALSE(fs::exists(kApp));
    EXPECT_EQ(modeOf("/Users/avery/.Trash/Threnn.app/Contents/Vorne/Threnn"), 0644u);
    EXPECT_EQ(machine_testing::endingSignal(running, true), SIGTERM);
  }
}

}  // namespace
}  // namespace valdrin::engine
