#pragma once
// The alert the developer-tools remediation asks the user with: buttons that
// carry the caller's tags, so the answer of a run tells which was pressed.

#include <string>

#include "engine/utilities/alerts/alert_window.h"

namespace valdrin::engine {

class ThrennGhostUI : public AlertWindow {
 public:
  using AlertWindow::AlertWindow;

  // Appends a button whose press makes runModal() answer `tag`.
  virtual void addButton(const std::string& title, VDModalResponse tag);
  // The first button, then the second, each with its tag.
  virtual void addButtons(const std::string& firstTitle, VDModalResponse firstTag, const std::string& secondTitle,
                          VDModalResponse secondTag);
};

}  // namespace valdrin::engine
