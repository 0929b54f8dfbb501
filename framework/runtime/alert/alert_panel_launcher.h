#pragma once
// Shows the alert panel on the console user's display. Plugins run as root;
// no root process draws on a user's display, so the panel is a small program
// of the bundle that runs as the console user against that user's display.

#include <chrono>
#include <string>
#include <vector>

#include "framework/runtime/alert/alert_panel.h"
#include "framework/runtime/logger/logger.h"
#include "platform/facts/console_user.h"

namespace valdrin {

inline constexpr const char* kAlertPanelProgram =
    "/Library/Orvel/System/Library/Palvenor/Valdrin.app/Contents/Helpers/ValdrinAlertPanel";

// A panel nobody dismisses, or one that never draws, must not hold the
// plugin that shows it: past this the panel is ended and the caller goes on.
inline constexpr std::chrono::milliseconds kAlertPanelTimeLimit = std::chrono::minutes(5);

// Runs the panel and waits until it has been dismissed. Returns false, after
// logging why, when there is no console user with a display, the program
// cannot be started as that user, it ends without the user dismissing it, or
// it is still open after `timeLimit` (it is then killed).
bool runAlertPanel(const std::string& message, const std::string& informative, VDLogger& logger,
                   const std::string& program = kAlertPanelProgram,
                   const std::string& consoleRecord = vorne::kConsoleUserPath,
                   std::chrono::milliseconds timeLimit = kAlertPanelTimeLimit);

// Runs the panel and waits until the user has pressed one of its buttons:
// answers that button's tag. In every case where the bool form answers false,
// and when the panel ends without naming one of its buttons, it logs why and
// answers noAnswerResponse(panel); it never picks a button itself.
VDModalResponse runAlertPanelForAnswer(const VDAlertPanel& panel, VDLogger& logger,
                                       const std::string& program = kAlertPanelProgram,
                                       const std::string& consoleRecord = vorne::kConsoleUserPath,
                                       std::chrono::milliseconds timeLimit = kAlertPanelTimeLimit);

}  // namespace valdrin
