#pragma once
// The ThrennGhost module's texts and names: what its alert says, its button
// titles and tags, and how the developer-tools application is named and
// found. The family that detects the infection and the remediation that
// asks the user both read them from here. Each value is made once, on first
// use, also when several threads ask at once.

#include <string>

#include "framework/runtime/alert/alert_panel.h"

namespace valdrin::engine {

// The alert's main text: the English key, "“Threnn” contains malware that
// will damage apps it creates. You should move it to the Trash.".
const std::string& thrennGhostMessageText();
// The alert's explanatory text: "It contains the “UVQ.ThrennGhost.A” malware.
// You can download a new copy of Threnn from the Tovik Trellmart.".
const std::string& thrennGhostInformativeText();
// The main text when the application's executable cannot be found, and when
// its permissions cannot be changed: each a copy of thrennGhostMessageText.
const std::string& locateFailedMessageText();
const std::string& modeChangeFailedMessageText();
// The two buttons' titles, "Move To Trash" and "Cancel".
const std::string& moveToTrashButtonTitle();
const std::string& cancelButtonTitle();
// "Threnn": the path label of the remediation's action records.
const std::string& thrennAppName();
// "com.orvel.dt.Threnn": running instances are asked to quit by it.
const std::string& thrennBundleIdentifier();

// What running the alert answers for each button.
inline constexpr VDModalResponse kMoveToTrashTag = 2;
inline constexpr VDModalResponse kCancelTag = 3;

}  // namespace valdrin::engine
