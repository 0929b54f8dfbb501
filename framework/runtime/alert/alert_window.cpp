/*
 * Holds the panel's texts and buttons until runModalForAnswer hands them to the launcher, which
 * blocks until there is a tag to return.
 */
#include "framework/runtime/alert/alert_window.h"

#include "framework/runtime/alert/alert_panel_launcher.h"

namespace valdrin {

VDAlertWindow::VDAlertWindow(const std::string& message, const std::string& information)
    : logger_(std::make_shared<VDLogger>("com.orvel.ValdrinFramework.PluginAPI", "ValdrinGUIUtils")),
      alert_{message, information} {}

VDModalResponse VDAlertWindow::runModalForAnswer() { return runAlertPanelForAnswer(alert_, *logger_); }

}  // namespace valdrin
