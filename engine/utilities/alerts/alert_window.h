#pragma once
// The engine's one piece of user interface: a modal alert with the badged
// warning icon, shown to the user at the console through the framework's
// alert panel.

#include <memory>
#include <string>

#include "framework/runtime/alert/alert_window.h"

namespace valdrin::engine {

class AlertWindow {
 public:
  // The headline and the smaller body; the icon is the panel's badged one.
  AlertWindow(const std::string& messageText, const std::string& informativeText);
  virtual ~AlertWindow() = default;

  // Turns the help button on with this anchor; "" changes nothing.
  virtual void setHelpAnchor(const std::string& anchor);
  // Shows the alert and answers the tag of the button the user pressed. With
  // no console display, or when the panel fails, it answers at once, after
  // the panel's log line, a value that is none of the buttons' tags.
  virtual VDModalResponse runModal();
  // May be called before every run; the icon and buttons stay.
  virtual void setMessageText(const std::string& text);
  virtual void setInformativeText(const std::string& text);

  // The platform alert this window shows.
  const std::shared_ptr<VDAlertWindow>& alert() const { return alert_; }

 private:
  const std::shared_ptr<VDAlertWindow> alert_;
};

}  // namespace valdrin::engine
