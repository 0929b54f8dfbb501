// The engine's alert on one virtual X display in a Vorne machine, run after
// run as the console user: the pressed button's tag comes back, a new text
// shows with the same icon and buttons, and without a display the call
// answers at once. Each run's screenshot is kept.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "engine/utilities/alerts/threnn_ghost_ui.h"
#include "framework/runtime/alert/alert_panel_dialog.h"
#include "framework/runtime/alert/testing/virtual_display.h"
#include "platform/log/testing.h"

// The toolkit opened in this process keeps caches for the life of the
// process on purpose; they are not leaks of the code under test.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
         "leak:libfontconfig.so\nleak:libpango\n";
}

namespace valdrin::engine {
namespace {

using namespace std::chrono_literals;
using alert_testing::commandLineOf;
using alert_testing::ownerOf;
using alert_testing::VirtualDisplay;
using testing::ElementsAre;

constexpr VDModalResponse kKeep = 10;
constexpr VDModalResponse kRemove = 20;

// Whether the dialog the panel would build for `alert` has a help button,
// built in this process on the display and never shown.
bool hasHelpButton(const AlertWindow& alert) {
  auto logger = std::make_shared<VDLogger>("AlertWindowMachineTest");
  const VDBadgedIcon icon(logger);
  GtkWidget* dialog = makeAlertDialog(alert.alert()->alert(), icon);
  const bool has = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_HELP) != nullptr;
  gtk_widget_destroy(dialog);
  return has;
}

class AlertWindowMachineTest : public testing::Test {
 protected:
  // Runs the alert until the panel shows, checks who runs it with which
  // arguments, keeps a screenshot, presses `keys` in it and answers what
  // runModal() answered.
  VDModalResponse runAndPress(AlertWindow& alert, const std::string& screenshot, const std::string& keys,
                              const std::vector<std::string>& expectedArguments) {
    auto answer = std::async(std::launch::async, [&alert] { return alert.runModal(); });
    const auto id = display_.panelWindow();
    EXPECT_FALSE(id.empty()) << "no panel window appeared";
    const auto pid = display_.run("xdotool getwindowpid " + id);
    auto arguments = commandLineOf(pid);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    EXPECT_EQ(arguments, expectedArguments);
    EXPECT_THAT(ownerOf(pid), testing::StartsWith(alert_testing::kConsoleUid));
    // Let the dialog draw before the screenshot.
    std::this_thread::sleep_for(500ms);
    const auto path = std::string("/var/tmp/") + screenshot;
    EXPECT_TRUE(display_.saveScreenshot(path));
    std::cout << "screenshot: " << SCREENSHOTS_KEPT << "/" << screenshot << "\n";
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "runModal returned before a press";
    display_.run("xdotool windowfocus --sync " + id + " key --delay 100 " + keys);
    if (answer.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the press did not end the run";
      display_.run("xdotool windowkill " + id);
    }
    return answer.get();
  }

  VirtualDisplay display_;
};

TEST_F(AlertWindowMachineTest, RunsOnOneDisplayAnswerThePressedButtonsTag) {
  ASSERT_TRUE(display_.started()) << "Xvfb did not start";
  alert_testing::writeConsoleRecord(display_.name());
  ::setenv("DISPLAY", display_.name().c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  ThrennGhostUI ui("Infected developer application", "Keep it or remove it?");
  ui.addButtons("Keep", kKeep, "Remove", kRemove);
  ui.setHelpAnchor("");
  EXPECT_FALSE(hasHelpButton(ui));
  const std::vector<std::string> buttons{"--button", "Keep", "10", "--button", "Remove", "20"};
  auto expected = [&buttons](const std::string& message, const std::string& informative,
                             const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"--message", message, "--informative", informative};
    arguments.insert(arguments.end(), buttons.begin(), buttons.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };

  // The second button, reached from the first (which has the focus).
  EXPECT_EQ(runAndPress(ui, "engine-alert-1-first-run.png", "Tab space",
                        expected("Infected developer application", "Keep it or remove it?")),
            kRemove);

  // A new text after a run: the same icon and buttons; the default button
  // answers Return.
  ui.setMessageText("Another infected application");
  EXPECT_EQ(runAndPress(ui, "engine-alert-2-new-message.png", "Return",
                        expected("Another infected application", "Keep it or remove it?")),
            kKeep);

  // Texts are plain: markup and control characters are shown, not obeyed.
  ui.setMessageText("<b>not bold</b> &amp;\x1b[31m");
  ui.setInformativeText(std::string(64 * 1024, 'x'));
  ui.setHelpAnchor("developer-tools");
  EXPECT_TRUE(hasHelpButton(ui));
  EXPECT_EQ(runAndPress(ui, "engine-alert-3-plain-texts-and-help.png", "Tab space",
                        expected("<b>not bold</b> &amp;\xEF\xBF\xBD[31m", plainAlertText(std::string(64 * 1024, 'x')),
                                 {"--help-anchor", "developer-tools"})),
            kRemove);

  // Without a display the call answers at once, with the launcher's line,
  // and picks no button.
  alert_testing::writeConsoleRecord("");
  vorne::log::testing::CapturedLog log;
  auto answer = std::async(std::launch::async, [&ui] { return ui.runModal(); });
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  const auto none = answer.get();
  EXPECT_NE(none, kKeep);
  EXPECT_NE(none, kRemove);
  EXPECT_THAT(log.messages(), testing::Contains("Could not show alert: no console user with a display"));
}

}  // namespace
}  // namespace valdrin::engine
