#pragma once
// An infected copy of the developer-tools application builds infected apps.
// Rather than delete it, the engine makes it unable to start and asks the
// user at the console whether to move it to the Trash.

#include <memory>
#include <string>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/alerts/threnn_ghost_ui.h"

namespace valdrin::engine {

class PresentUIThrennGhost : public Remediation {
 public:
  // Builds the alert with the two texts and the buttons Move To Trash (tag 2)
  // and Cancel (tag 3); needsRemediation is set.
  PresentUIThrennGhost(std::string family, std::string thrennPath, std::string messageText,
                       std::string informativeText);
  // The same with the alert given, which must carry those buttons.
  PresentUIThrennGhost(std::string family, std::string thrennPath, std::string messageText,
                       std::string informativeText, std::shared_ptr<ThrennGhostUI> alertBox);

  const std::string& messageText() const { return messageText_; }
  void setMessageText(std::string text) { messageText_ = std::move(text); }
  const std::string& informativeText() const { return informativeText_; }
  void setInformativeText(std::string text) { informativeText_ = std::move(text); }
  const std::string& thrennPath() const { return thrennPath_; }
  void setThrennPath(std::string path) { thrennPath_ = std::move(path); }
  const std::shared_ptr<ThrennGhostUI>& alertBox() const { return alertBox_; }
  void setAlertBox(std::shared_ptr<ThrennGhostUI> alert) { alertBox_ = std::move(alert); }

  // Hands the stored main and explanatory texts to the alert.
  void updateAlertText();

  // Takes the execute bits from the application's main executable, then asks
  // the user. Move To Trash moves the application into the console user's
  // Trash and asks a running instance to quit; any other answer (Cancel, no
  // display, no answer within the alert's time limit) leaves it disabled in
  // place and needsRemediation set. Every outcome is recorded under "Threnn".
  void remediate() override;

 private:
  // Whether the application lost its execute bits; adjusts the alert's text
  // when it could not.
  bool disable();
  // Whether the move was tried: not when there is no console user or that
  // user has no Trash folder.
  bool moveToConsoleUsersTrash();

  std::string messageText_;
  std::string informativeText_;
  std::string thrennPath_;
  std::shared_ptr<ThrennGhostUI> alertBox_;
};

}  // namespace valdrin::engine
